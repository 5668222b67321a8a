// How a folder resolves a name: whether a name opens a file that the folder holds under another
// name. Paths are UTF-8.
#pragma once

namespace korvalin::platform {

// OpensAnotherName says whether the final name of |path| opens an existing file or folder that
// its folder lists under another name: on Windows a short (8.3) name such as "COMPTE~1.PDF" of
// "compte-rendu-final.pdf" (names that differ only in case count as the same name). Writing to
// such a name would replace that other file. False when nothing is there, for a name that is the
// file's own, and on Linux, whose folders open a file by its one name.
bool OpensAnotherName(const char* path);

}  // namespace korvalin::platform
