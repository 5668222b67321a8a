// Folders for outputs that must not replace what is there: a private folder to write into, and
// a move that never replaces an existing name.
#pragma once

#include <string>

namespace korvalin::platform {

// MakePrivateFolder creates a new folder inside |parent| (a folder path, with or without a
// trailing separator) that only this user can enter, named ".korvalin-" and a random suffix,
// and puts its path, ending with the separator, into |made|. 0 on success, -1 otherwise (errno
// says why on POSIX).
int MakePrivateFolder(const std::string& parent, std::string* made);

// MakeFolder creates the folder |path| (its parent must exist), only this user may enter it.
// 0 on success, -1 otherwise.
int MakeFolder(const std::string& path);

// MoveFileNoReplace moves the file |from| onto the name |to| in one step, only when nothing has
// that name: an existing file, folder or link at |to| is never replaced, even by a process that
// creates it at the same moment. Both lie on one volume. 0 on success; 1 when |to| exists
// (nothing moved); -1 on any other failure.
int MoveFileNoReplace(const std::string& from, const std::string& to);

// RestrictNewFileModes makes every file and folder this process creates from now on private to
// its user (umask 077 on POSIX; Windows gives new files the folder's own access rules).
void RestrictNewFileModes();

}  // namespace korvalin::platform
