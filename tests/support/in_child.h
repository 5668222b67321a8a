// Running a piece of a test in a forked child, for faults the test process must not keep: a
// read-only folder, a full disk, a file-size limit (POSIX only). Every fault suite makes its
// faults with these; the mounts are made in a mount namespace of the child's own, so nothing is
// seen outside it and they end with the child.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace korvalin::testing {

// The exit code of a child that cannot make its fault here.
inline constexpr int kChildSkipped = 77;

// InChild runs |body| in a forked child and returns its exit code (the low 8 bits of what
// |body| returned); -1 when the child did not finish normally.
int InChild(const std::function<int()>& body);

// InChildReporting is InChild for a child that also has something to say: the text |body|
// writes into its argument is handed back in |*report|, also when the child did not finish.
int InChildReporting(const std::function<int(std::string* report)>& body, std::string* report);

// MakeFolderReadOnly, called in a child, makes |folder| and the files in it read-only for that
// child: a read-only bind mount in a mount namespace of its own, so that no open for writing
// succeeds there even for root; without mounts, for a user other than root, permissions (which
// stay after the child). False when neither can be done here.
bool MakeFolderReadOnly(const std::string& folder);

// The file that fills a full disk (MountFullDisk); a check of the folder passes over it.
inline constexpr char kFullDiskFiller[] = ".filler";

// MountFullDisk, called in a child, lays a small tmpfs over |folder|, writes |files| (name in
// the folder -> bytes) into it, then fills what remains with kFullDiskFiller. False when mounts
// cannot be made here.
bool MountFullDisk(const std::string& folder, const std::map<std::string, std::string>& files);

// LimitFileSize, called in a child, makes writes past |bytes| of a file fail (EFBIG).
bool LimitFileSize(unsigned long bytes);

}  // namespace korvalin::testing
