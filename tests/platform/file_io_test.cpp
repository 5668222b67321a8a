// The whole-file read and the file write: modes, exclusive creation, replacement in one step,
// temporary names, read-only sources and the one sync of a session.
#include "platform/descriptor.h"
#include "platform/file_io.h"
#include "platform/file_status.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/in_child.h"
#include "tests/support/temp_dir.h"

namespace korvalin::platform {
namespace {

namespace fs = std::filesystem;
using testing::InChild;
using testing::kChildSkipped;
using testing::ReadFile;
using testing::TempDir;

// The pointer goes into the string's own storage, so it holds only while that string lives. With a
// temporary, as in Bytes("new"), that is until the end of the full expression, which covers the
// write call it is passed to.
const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Goes through the single-file write, outside a session, so its result already includes the sync
// and the move into place. The size comes from the string, so content holding NUL bytes is written
// whole.
WriteResult Write(const std::string& path, const std::string& bytes,
                  Existing existing = Existing::kReplace) {
  return WriteWholeFile(path.c_str(), Bytes(bytes), bytes.size(), existing);
}

// Uses lstat, so a symbolic link left in place would show its own mode and not its target's. A
// failed lstat gives 07777, a mode no test here expects, so a missing file fails the comparison.
mode_t ModeOf(const std::string& path) {
  struct stat s{};
  return lstat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 07777;
}

// Every file of |folder| by name, temporary files included.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  // The iterator leaves out "." and ".." but lists folders, links and pipes as well, so a
  // comparison with the expected set fails on any stray entry.
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Umask022 sets the most common umask for one test, under which a mode of 0666 gives 0644.
class Umask022 {
 public:
  // umask() returns the old mask while setting the new one, so one call both saves and sets. The
  // mask belongs to the whole process, so it must be put back for the tests that follow.
  Umask022() : old_(umask(022)) {}
  ~Umask022() { umask(old_); }

 private:
  mode_t old_;
};

TEST(WriteFile, NewFilesArePrivateAndReplacedFilesKeepTheirMode) {
  Umask022 umask;
  TempDir dir;
  const std::string fresh = dir.path() + "new.txt";
  ASSERT_EQ(Write(fresh, "private"), WriteResult::kWritten);
  EXPECT_EQ(ReadFile(fresh), "private");
  // A creation mode of 0666 would show as 0644 under this umask, so 0600 has to come from the
  // write asking for a private file.
  EXPECT_EQ(ModeOf(fresh), 0600u);

  // 0660 is the telling case: given at creation under umask 022 it would come out as 0640, so the
  // old mode has to be set on the new file explicitly.
  for (const mode_t before : {0600u, 0640u, 0644u, 0660u}) {
    SCOPED_TRACE(before);
    // to_string prints the mode in decimal, so 0600 gives "old.384"; it only has to differ from
    // one mode to the next.
    const std::string path = dir.path() + "old." + std::to_string(before);
    ASSERT_TRUE(testing::WriteFile(path, "old content"));
    // chmod ignores the umask, so the file has exactly this mode before the write, whatever mode
    // it was created with.
    ASSERT_EQ(chmod(path.c_str(), before), 0);
    struct stat old{};
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    ASSERT_EQ(Write(path, "new content"), WriteResult::kWritten);
    EXPECT_EQ(ReadFile(path), "new content");
    EXPECT_EQ(ModeOf(path), before);
    struct stat now{};
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    // The old file still holds its inode number while the new one is being written, so a file
    // moved over the name must have another number. An equal number would mean the old file was
    // truncated and refilled.
    EXPECT_NE(now.st_ino, old.st_ino) << "replaced in one step, not rewritten in place";
  }
  // Nothing but the files themselves is left in the folder.
  for (const std::string& name : Names(dir.path())) EXPECT_EQ(name.find(".~"), std::string::npos);
}

TEST(WriteFile, ASymbolicLinkIsReplacedNeverWrittenThrough) {
  TempDir dir, elsewhere;
  const std::string target = elsewhere.path() + "precious";
  ASSERT_TRUE(testing::WriteFile(target, "keep me"));
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  for (const std::string& link : {dir.path() + "to-file", dir.path() + "dangling"}) {
    SCOPED_TRACE(link);
    // The dangling link names a file that does not exist in the other folder. A write that
    // followed the link would create it there, which the last check of the test would catch.
    const std::string pointsTo = link.ends_with("dangling") ? elsewhere.path() + "absent" : target;
    ASSERT_EQ(symlink(pointsTo.c_str(), link.c_str()), 0);
    ASSERT_EQ(Write(link, "decrypted"), WriteResult::kWritten);
    // Reading the content back cannot tell the two outcomes apart, since a read follows a link;
    // the type of the entry itself has to be checked.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(link), "decrypted");
    // The target's 0644 is not carried over: a replaced link counts as a new file and gets the
    // private mode.
    EXPECT_EQ(ModeOf(link), 0600u);
  }
  EXPECT_EQ(ReadFile(target), "keep me");
  EXPECT_FALSE(fs::exists(elsewhere.path() + "absent"));
}

TEST(WriteFile, RefuseExistingLeavesWhatIsThere) {
  TempDir dir;
  const std::string path = dir.path() + "out";
  ASSERT_EQ(Write(path, "first", Existing::kRefuse), WriteResult::kWritten);
  EXPECT_EQ(Write(path, "second", Existing::kRefuse), WriteResult::kAlreadyExists);
  EXPECT_EQ(ReadFile(path), "first");
  const std::string link = dir.path() + "link";
  // A dangling link takes the name although a check that follows links would report nothing there.
  // The refusal must go by the entry itself, or the write would replace the link or create its
  // target.
  ASSERT_EQ(symlink((dir.path() + "nowhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(Write(link, "x", Existing::kRefuse), WriteResult::kAlreadyExists);
  EXPECT_FALSE(fs::exists(dir.path() + "nowhere"));
  // Neither refused write may leave a temporary file behind.
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"out", "link"}));
}

TEST(WriteFile, WhatCannotBeReplacedIsNamed) {
  TempDir dir;
  fs::create_directory(dir.path() + "folder");
  EXPECT_EQ(Write(dir.path() + "folder", "x"), WriteResult::kNotReplaceable);
  // rename() would put a file over a pipe without an error, so this refusal depends on looking at
  // the type of what is there first.
  ASSERT_EQ(mkfifo((dir.path() + "pipe").c_str(), 0600), 0);
  EXPECT_EQ(Write(dir.path() + "pipe", "x"), WriteResult::kNotReplaceable);
  // The folder to hold the file is missing, so there is no place even for a temporary file; the
  // cause is creation and not replacement.
  EXPECT_EQ(Write(dir.path() + "missing/x", "x"), WriteResult::kCannotCreate);
  EXPECT_EQ(Write("", "x"), WriteResult::kCannotCreate);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"folder", "pipe"}));
  EXPECT_STREQ(WriteResultName(WriteResult::kSyncFailed), "cannot be synced to the disk");
}

TEST(WriteFile, NewFileFailingHalfwayLeavesNothing) {
  TempDir dir;
  const std::string big(100000, 'b');
  const std::string fresh = dir.path() + "fresh";
  const std::string old = dir.path() + "old";
  ASSERT_TRUE(testing::WriteFile(old, "old"));
  // The size limit holds for the whole process, so it is set in a child and the later tests keep
  // writing freely. The child's exit code carries the outcome: 0 when both writes failed as
  // expected, 1 when not.
  const int code = InChild([&] {
    // The limit is 50000 bytes for a content of 100000, so each write gets started and then fails
    // partway, the point at which a partial file exists to be cleaned up.
    if (!testing::LimitFileSize(big.size() / 2)) return kChildSkipped;
    const bool freshFails = Write(fresh, big) == WriteResult::kShortWrite;
    const bool oldFails = Write(old, big) == WriteResult::kShortWrite;
    return freshFails && oldFails ? 0 : 1;
  });
  if (code == kChildSkipped) GTEST_SKIP() << "no file-size limit here";
  EXPECT_EQ(code, 0);
  // The new file is gone, the old one is still there, and no temporary name remains from either
  // attempt.
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"old"});
  EXPECT_EQ(ReadFile(old), "old");
}

TEST(WriteFile, TemporaryNamesAreRandomAndExclusive) {
  TempDir dir;
  const std::string path = dir.path() + "target";
  std::set<std::string> suffixes;
  for (int i = 0; i < 200; ++i) {
    // Receives the full path of the created file: the target's path, ".~", 16 digits and the
    // closing NUL.
    char made[512];
    FILE* f = CreateFileBeside(path.c_str(), made, sizeof made);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::string name(made);
    // rfind with position 0 can match only at the start, which makes it a prefix test. The
    // temporary file thus lies in the target's own folder, where a rename stays within one file
    // system.
    ASSERT_EQ(name.rfind(path + ".~", 0), 0u) << name;
    const std::string suffix = name.substr(path.size() + 2);
    EXPECT_EQ(suffix.size(), 16u);
    EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << suffix;
    suffixes.insert(suffix);
    EXPECT_EQ(ModeOf(name), 0600u);
  }
  // Sixteen hexadecimal digits are 64 bits, so a repeat among 200 random suffixes is practically
  // impossible. The files are not removed in between, so each new name also had to miss those
  // already there.
  EXPECT_EQ(suffixes.size(), 200u);
  // No shared pattern: the hexadecimal digits are spread over every position, none fixed as a
  // process number or a counter would be.
  for (size_t position = 0; position < 16; ++position) {
    std::set<char> digits;
    for (const std::string& s : suffixes) digits.insert(s[position]);
    // With 200 random digits each value turns up about 12 times per position, so 8 different ones
    // is a loose bound that chance will not break. A fixed digit would give 1.
    EXPECT_GE(digits.size(), 8u) << "position " << position;
  }
}

TEST(WriteFile, ConcurrentWritersOfOneTargetAllSucceed) {
  TempDir dir;
  const std::string path = dir.path() + "shared";
  constexpr int kWriters = 16, kWrites = 20;
  // One counter per writer: each thread changes only its own element, and they are read after the
  // joins, so no lock is needed.
  std::vector<int> failures(kWriters, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them through the joins below.
    threads.emplace_back([&, w] {
      // Length and letter both depend on the writer: writer 0 writes 5000 times 'a', writer 15
      // writes 5015 times 'p'. The final file can so be traced to one writer and a mixture
      // recognised.
      const std::string content(5000 + w, static_cast<char>('a' + w));
      for (int i = 0; i < kWrites; ++i) {
        if (Write(path, content) != WriteResult::kWritten) ++failures[w];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;
  // The survivor is one writer's content, whole.
  const std::string now = ReadFile(path);
  // Must stop the test on a shorter file, since the unsigned subtraction below would wrap around
  // to a huge writer number.
  ASSERT_GE(now.size(), 5000u);
  // A file of 5003 bytes gives writer 3, whose content is all 'd'. A mix of two writers would have
  // the wrong letter somewhere or a length that does not fit.
  const size_t w = now.size() - 5000;
  EXPECT_EQ(now, std::string(5000 + w, static_cast<char>('a' + w)));
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"shared"});
}

// The sync seam: records what each Finish syncs, and fails when told to.
struct SyncRecord {
  // Static, because the hook is a plain function with no context argument. The record is therefore
  // shared by all tests of the fixture and has to be cleared before each.
  static inline std::vector<std::vector<std::string>> calls;
  static inline bool fail = false;
  static bool Sync(const char* const* paths, size_t count) {
    // Copies the paths into strings, so the record stays readable after the caller's pointers are
    // gone. The call is recorded even when it is told to fail.
    calls.emplace_back(paths, paths + count);
    return !fail;
  }
};

class SyncSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncRecord::calls.clear();
    SyncRecord::fail = false;
    // The hook is global to the process and setting it returns the one it replaces. TearDown puts
    // that one back, so tests outside this fixture get the real sync.
    previous_ = SetSyncFilesForTesting(SyncRecord::Sync);
  }
  void TearDown() override { SetSyncFilesForTesting(previous_); }
  SyncFiles previous_ = nullptr;
};

TEST_F(SyncSeam, ASessionSyncsEveryFileOnceAtTheEnd) {
  TempDir dir;
  // Only b exists beforehand, so one session covers both paths: a and c as new files, b as a
  // replacement.
  ASSERT_TRUE(testing::WriteFile(dir.path() + "b", "old b"));
  WriteSession session;
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(session.Write((dir.path() + name).c_str(), Bytes("new"), 3), WriteResult::kWritten);
  }
  // Writing must not sync file by file; the whole session is synced together by Finish.
  EXPECT_TRUE(SyncRecord::calls.empty());
  // Until the end, readers see the old b.
  EXPECT_EQ(ReadFile(dir.path() + "b"), "old b");
  ASSERT_EQ(session.Finish(), WriteResult::kWritten);
  ASSERT_EQ(SyncRecord::calls.size(), 1u);
  const std::vector<std::string>& synced = SyncRecord::calls[0];
  ASSERT_EQ(synced.size(), 3u);
  EXPECT_EQ(synced[0], dir.path() + "a");
  // New files are synced under their final names, but b under its temporary one. The sync has to
  // come before the move, or a crash could leave the name b on content that never reached the
  // disk.
  EXPECT_EQ(synced[1].rfind(dir.path() + "b.~", 0), 0u) << "b's new content, before its move";
  EXPECT_EQ(synced[2], dir.path() + "c");
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(ReadFile(dir.path() + name), "new");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(SyncSeam, AFailedSyncFailsTheSessionAndUndoesIt) {
  TempDir dir;
  ASSERT_TRUE(testing::WriteFile(dir.path() + "b", "old b"));
  SyncRecord::fail = true;
  WriteSession session;
  for (const char* name : {"a", "b"}) {
    // The writes still succeed, because the sync that fails happens only in Finish; success of a
    // session is known only from there.
    ASSERT_EQ(session.Write((dir.path() + name).c_str(), Bytes("new"), 3), WriteResult::kWritten);
  }
  EXPECT_EQ(session.Finish(), WriteResult::kSyncFailed);
  // The new file a is removed and b's temporary file dropped, while b itself was never touched
  // because its move waits for the sync.
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"b"});
  EXPECT_EQ(ReadFile(dir.path() + "b"), "old b");
  // A single write uses the same sync hook and cleans up in the same way.
  EXPECT_EQ(Write(dir.path() + "c", "c"), WriteResult::kSyncFailed);
  EXPECT_FALSE(fs::exists(dir.path() + "c"));
}

TEST_F(SyncSeam, ASessionLeftUnfinishedKeepsWhatItWrote) {
  TempDir dir;
  ASSERT_TRUE(testing::WriteFile(dir.path() + "b", "old b"));
  {
    // The inner scope ends the session without Finish, so the sync and b's move have to happen in
    // its destructor, where no result can be returned.
    WriteSession session;
    ASSERT_EQ(session.Write((dir.path() + "a").c_str(), Bytes("new"), 3), WriteResult::kWritten);
    ASSERT_EQ(session.Write((dir.path() + "b").c_str(), Bytes("new"), 3), WriteResult::kWritten);
  }
  EXPECT_EQ(SyncRecord::calls.size(), 1u);
  EXPECT_EQ(ReadFile(dir.path() + "a"), "new");
  EXPECT_EQ(ReadFile(dir.path() + "b"), "new");
}

TEST(WriteFile, TheSystemSyncOfManyFiles) {
  // More files than are synced one by one take the file system's sync.
  TempDir dir;
  // A plain TEST and not the fixture, so the real sync runs here.
  WriteSession session;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(session.Write((dir.path() + std::to_string(i)).c_str(), Bytes("x"), 1),
              WriteResult::kWritten);
  }
  EXPECT_EQ(session.Finish(), WriteResult::kWritten);
  EXPECT_EQ(Names(dir.path()).size(), 20u);
}

ReadResult Read(const std::string& path, uint64_t maximum, std::string* out) {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  const ReadResult result = ReadWholeFile(path.c_str(), maximum, &data, &size);
  // With no buffer returned, the output becomes an empty string, so nothing from an earlier call
  // can pass for this one's content.
  out->assign(data ? reinterpret_cast<const char*>(data.get()) : "", data ? size : 0);
  return result;
}

TEST(ReadWholeFile, SizeBoundAndCauses) {
  TempDir dir;
  const std::string path = dir.path() + "f";
  ASSERT_TRUE(testing::WriteFile(path, std::string(1000, 'r')));
  std::string got;
  // The maximum is inclusive: 1000 bytes are read with a maximum of 1000 and refused with 999.
  EXPECT_EQ(Read(path, 1000, &got), ReadResult::kRead);
  EXPECT_EQ(got, std::string(1000, 'r'));

  // Over the maximum: refused before anything is allocated.
  int allocations = 0;
  uint8_t* data = nullptr;
  size_t size = 0;
  // Captures nothing and reaches its counter through the context pointer. It returns null, so
  // every request for memory is counted and then fails.
  const auto count = [](void* n, size_t) -> uint8_t* {
    ++*static_cast<int*>(n);
    return nullptr;
  };
  EXPECT_EQ(ReadWholeFile(path.c_str(), 999, count, nullptr, &allocations, &data, &size),
            ReadResult::kTooLarge);
  // The size is reported on refusal too, so a caller can say how large the file is.
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(allocations, 0);
  // One allocation of the file's size, and its failure named.
  EXPECT_EQ(ReadWholeFile(path.c_str(), 1000, count, nullptr, &allocations, &data, &size),
            ReadResult::kNoMemory);
  EXPECT_EQ(allocations, 1);

  ASSERT_TRUE(testing::WriteFile(dir.path() + "empty", ""));
  // An empty file fits a maximum of 0 and is a successful read, not a failure for want of data.
  EXPECT_EQ(Read(dir.path() + "empty", 0, &got), ReadResult::kRead);
  EXPECT_EQ(got, "");
  EXPECT_EQ(Read(dir.path() + "absent", 100, &got), ReadResult::kCannotOpen);
  // Linux lets a folder be opened for reading, so a successful open alone is not enough to accept
  // a path.
  EXPECT_EQ(Read(dir.path(), 100, &got), ReadResult::kCannotOpen);
  EXPECT_EQ(Read("", 100, &got), ReadResult::kCannotOpen);
}

TEST(ReadWholeFile, APipeIsReadToItsEndWithinTheBound) {
  TempDir dir;
  const std::string fifo = dir.path() + "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [length, maximum, expected] :
       std::vector<std::tuple<size_t, uint64_t, ReadResult>>{
           {200000, 200000, ReadResult::kRead}, {200001, 200000, ReadResult::kTooLarge}}) {
    // The writer needs its own thread: opening a pipe blocks until the other end is opened too,
    // and this much data exceeds a pipe's usual capacity, so the write waits for the reader.
    std::thread writer([&, length = length] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      const std::string bytes(length, 'p');
      (void)!write(fd, bytes.data(), bytes.size());
      close(fd);
    });
    std::string got;
    // A pipe has no size to ask for in advance, so the bound must be applied while the bytes
    // arrive; one byte over it is enough to refuse.
    EXPECT_EQ(Read(fifo, maximum, &got), expected);
    // Joined before the next round, so two writers never have the same pipe open at once.
    writer.join();
    if (expected == ReadResult::kRead) {
      EXPECT_EQ(got, std::string(length, 'p'));
    }
  }
}

TEST(ReadWholeFile, ASourceOnAReadOnlyMountIsRead) {
  TempDir dir;
  const std::string path = dir.path() + "source";
  ASSERT_TRUE(testing::WriteFile(path, "read-only content"));
  const int code = InChild([&] {
    if (!testing::MakeFolderReadOnly(dir.path())) return kChildSkipped;
    // The fault holds for this process, root included.
    const int rw = open(path.c_str(), O_RDWR);
    // A separate code for a folder that can still be written: the read would then prove nothing
    // about read-only sources.
    if (rw >= 0) return 2;
    std::string got;
    // Fails if the read opens its source for writing as well, since that open was just shown to
    // fail.
    return Read(path, 100, &got) == ReadResult::kRead && got == "read-only content" ? 0 : 1;
  });
  if (code == kChildSkipped) GTEST_SKIP() << "no read-only mount here (root without mounts)";
  EXPECT_EQ(code, 0);
}

// Positions and sizes are 64 bits in every build: a key file's bytes past 2 and 4 GiB are where
// they are, not at the position modulo 2^32, and a file larger than a 32-bit size_t is too
// large, not unreadable. The file is sparse: its few written bytes are all it takes on disk.
TEST(LargeFiles, PositionsAndSizesBeyondFourGibibytes) {
  TempDir dir;
  const std::string path = dir.path() + "large";
  constexpr int64_t kFar = (int64_t{4} << 30) + 1000;    // 1000 modulo 2^32
  constexpr int64_t kMiddle = (int64_t{2} << 30) + 500;  // negative as a 32-bit offset
  const std::string far = "far-marker", middle = "middle-marker";
  {
    FILE* f = OpenFile(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // Seeking past the end and writing there leaves a hole, which takes no disk space and reads as
    // zeros.
    ASSERT_EQ(SeekFile(f, kMiddle), 0);
    ASSERT_EQ(std::fwrite(middle.data(), 1, middle.size(), f), middle.size());
    ASSERT_EQ(SeekFile(f, kFar), 0);
    ASSERT_EQ(std::fwrite(far.data(), 1, far.size(), f), far.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  // 4294968296 plus the marker's 10 bytes is 4294968306, which cut to 32 bits would be 1010.
  const int64_t size = kFar + static_cast<int64_t>(far.size());
  FILE* f = OpenFile(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(SeekFileEnd(f), 0);
  EXPECT_EQ(TellFile(f), size);
  const struct {
    int64_t at;
    std::string bytes;
  } reads[] = {{kFar, far}, {kMiddle, middle}, {1000, std::string(far.size(), '\0')}};
  // The third read is at 1000, where the far marker would have landed if its position had been cut
  // to 32 bits; zeros there show that it was not.
  for (const auto& r : reads) {
    SCOPED_TRACE(r.at);
    ASSERT_EQ(SeekFile(f, r.at), 0);
    EXPECT_EQ(TellFile(f), r.at);
    // Filled with '?' so that bytes the read did not deliver cannot pass for the zeros expected
    // from the hole.
    std::string got(r.bytes.size(), '?');
    ASSERT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
    EXPECT_EQ(got, r.bytes);
  }
  std::fclose(f);

  // Too large for the caller's maximum, and for a 32-bit size_t: its size, as far as it fits.
  const size_t fitting = static_cast<uint64_t>(size) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(size);
  uint8_t* data = nullptr;
  size_t known = 0;
  const auto none = [](void*, size_t) -> uint8_t* { return nullptr; };
  // The allocator always fails, so a size check made after the allocation would give kNoMemory
  // instead.
  EXPECT_EQ(ReadWholeFile(path.c_str(), 1 << 20, none, nullptr, nullptr, &data, &known),
            ReadResult::kTooLarge);
  EXPECT_EQ(known, fitting);
  MappedFile mapped;
  EXPECT_FALSE(mapped.Map(path.c_str(), 1 << 20));

  // What a descriptor has left to read, likewise: never the count modulo 2^32 (far.size()).
  const int fd = OpenDescriptor(path.c_str(), kOpenRead);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RemainingBytes(fd), fitting);
  ASSERT_EQ(lseek(fd, kFar, SEEK_SET), kFar);
  // Counted from the current position, not from the start: with the descriptor at the far marker,
  // only its 10 bytes remain.
  EXPECT_EQ(RemainingBytes(fd), far.size());
  CloseDescriptor(fd);
}

// A mapped file shows the file's bytes; what cannot be mapped (nothing there, an empty file, a
// folder, more than the maximum) is refused, for the caller to read it instead.
TEST(MappedFileTest, MapsRegularFilesAndRefusesTheRest) {
  TempDir dir;
  const std::string file = dir.path() + "data";
  const std::string empty = dir.path() + "empty";
  std::string bytes(100000, '\0');
  // The cast keeps the low 8 bits of i * 7. As 7 is odd, each run of 256 bytes holds every value
  // once, zeros included, so shifted or cut content would not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_EQ(Write(file, bytes), WriteResult::kWritten);
  // A mapping of length zero is an error in mmap, so an empty file can be read but not mapped.
  ASSERT_EQ(Write(empty, ""), WriteResult::kWritten);
  MappedFile mapped;
  ASSERT_TRUE(mapped.Map(file.c_str(), bytes.size()));
  ASSERT_EQ(mapped.size(), bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.data()), mapped.size()), bytes);
  struct Case {
    const char* what;
    std::string path;
    uint64_t maximum;
  } cases[] = {
      {"nothing there", dir.path() + "none", 1000},
      {"an empty file", empty, 1000},
      {"a folder", dir.path(), 1000},
      {"more than the maximum", file, bytes.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh object per case, so the null pointer checked below comes from this refusal and not
    // from an earlier mapping.
    MappedFile refused;
    EXPECT_FALSE(refused.Map(c.path.c_str(), c.maximum));
    EXPECT_EQ(refused.data(), nullptr);
  }
}

// Every result converts to its status in one place; the caller names only the statuses its
// contract fixes (its size limit, an incomplete write, a failed close).
TEST(FileStatus, EveryResultHasItsStatus) {
  const struct {
    ReadResult result;
    Status status;
  } reads[] = {{ReadResult::kRead, kStatusOk},
               {ReadResult::kCannotOpen, kStatusMissingFile},
               {ReadResult::kTooLarge, kStatusTooLarge},
               {ReadResult::kNoMemory, kStatusNoMemory},
               {ReadResult::kShortRead, kStatusShortRead}};
  for (const auto& c : reads) {
    // The status for a file that is too large is the caller's argument; the others follow from the
    // result alone.
    EXPECT_EQ(StatusOfRead(c.result, kStatusTooLarge), c.status) << ReadResultName(c.result);
  }

  // Four different numbers, so each row shows which field was used. Failures to create or replace
  // share the first; a short write, a failed move and a failed sync share the third.
  constexpr WriteStatuses kNamed = {-101, -102, -103, -104};
  const struct {
    WriteResult result;
    Status status;
  } writes[] = {{WriteResult::kWritten, kStatusOk},        {WriteResult::kCannotCreate, -101},
                {WriteResult::kAlreadyExists, -101},       {WriteResult::kNotReplaceable, -101},
                {WriteResult::kNoMemory, -102},            {WriteResult::kShortWrite, -103},
                {WriteResult::kMoveFailed, -103},          {WriteResult::kSyncFailed, -103},
                {WriteResult::kCloseFailed, -104}};
  for (const auto& c : writes) {
    EXPECT_EQ(StatusOfWrite(c.result, kNamed), c.status) << WriteResultName(c.result);
  }
}

}  // namespace
}  // namespace korvalin::platform
