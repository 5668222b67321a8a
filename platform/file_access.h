// Who besides a file's owner may read or write it, as each system keeps that: permission bits on
// POSIX, the access control list on Windows.
#pragma once

#include <string>

namespace korvalin::platform {

struct OthersAccess {
  bool known = false;  // false: the system could not tell (then read and write are false)
  bool read = false;   // others than the owner can read the file
  bool write = false;  // others than the owner can write it
  std::string shown;   // the rights as the system shows them: "0644"; on Windows "o+r", "own"...
};

// AccessOfOthers reads who besides its owner may use the file at |path|. On POSIX "others" are
// its group and everyone else (the bits 0044 and 0022). On Windows they are the groups that
// take in other people of the workstation or the domain: Everyone, Users and Authenticated
// Users; the first entry of the list that allows or denies one of them a right decides it (a
// missing list allows everything), and |shown| is "own" when none of them has a right, else
// "o+" and the rights, "r" and "w".
OthersAccess AccessOfOthers(const std::string& path);

}  // namespace korvalin::platform
