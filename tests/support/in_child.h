// Running a piece of a test in a forked child, for faults the test process must not keep: a
// read-only mount, a file-size limit (POSIX only).
#pragma once

#include <functional>
#include <string>

namespace korvalin::testing {

// The exit code of a child that cannot make its fault here.
inline constexpr int kChildSkipped = 77;

// InChild runs |body| in a forked child and returns its exit code (the low 8 bits of what
// |body| returned); -1 when the child did not finish normally.
int InChild(const std::function<int()>& body);

// MakeFolderReadOnly, called in a child, makes |folder| and the files in it read-only for that
// child: a read-only bind mount in a mount namespace of its own, so that no open for writing
// succeeds there even for root; without mounts, for a user other than root, permissions. False
// when neither can be done here.
bool MakeFolderReadOnly(const std::string& folder);

// LimitFileSize, called in a child, makes writes past |bytes| of a file fail (EFBIG).
bool LimitFileSize(unsigned long bytes);

}  // namespace korvalin::testing
