// Every writer against a read-only folder, a missing folder, a full disk, a write that fails
// half-way and a disk that fails the sync at the end. Each case runs in a forked child, which
// makes the fault, runs the writer and checks the folder: the status is one of the writer's
// failures, an existing file is never damaged, and nothing is left but files written completely.
// A key file either advances with its block handed out, or stays byte for byte as it was with no
// block.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <csignal>
#include <cstdio>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "attachments/attachments.h"
#include "attachments/translation.h"
#include "base/byte_order.h"
#include "engine/envelope.h"
#include "engine/key_file.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "mail/codecs.h"
#include "mail/mime_unpacker.h"
#include "platform/file_io.h"
#include "tests/attachments/attachment_fixture.h"
#include "tests/support/in_child.h"
#include "tests/support/temp_dir.h"
#include "tools/key_maker.h"

// While set, every fsync and fdatasync of this process fails as a disk that lost power would make
// it fail. The definitions in the test program take the place of the C library's for the code
// linked into it.
static std::atomic<bool> gFailSync{false};
extern "C" int fsync(int fd) {
  if (gFailSync.load()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  if (gFailSync.load()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using attachment_testing::Content;
using attachment_testing::Keys;
using attachment_testing::kOther;
using attachment_testing::kSender;
using testing::kChildSkipped;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Files = std::map<std::string, std::string>;  // file name in the folder -> bytes

enum class Fault { ReadOnlyFolder, MissingFolder, FullDisk, HalfwayWrite, FailedSync };

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::ReadOnlyFolder: return "ReadOnlyFolder";
    case Fault::MissingFolder: return "MissingFolder";
    case Fault::FullDisk: return "FullDisk";
    case Fault::HalfwayWrite: return "HalfwayWrite";
    case Fault::FailedSync: return "FailedSync";
  }
  return "?";
}

constexpr size_t kLarge = 100000;  // outputs that a half-way limit cuts

// Scenario is one writer: the folder it writes into, what that folder holds before, the files a
// complete run writes, how to run it into a folder, and the file-size limit that stops its
// write half-way.
struct Scenario {
  std::string folder;
  Files before;
  Files complete;
  std::function<Status(const std::string& folder)> run;
  std::set<Status> failures;
  unsigned long halfwayLimit = kLarge / 2;
  // check, when set, replaces the folder check (the key file's own rule).
  std::function<std::string(Status)> check;
};

// Listing returns the regular files of |folder| but the filler.
Files Listing(const std::string& folder) {
  Files files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == testing::kFullDiskFiller) continue;
    files[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "<not a file>";
  }
  return files;
}

// FolderProblems: every file before is still there, whole (old or completely new), and every
// other file is one that a complete run writes, completely written.
std::string FolderProblems(const std::string& folder, const Files& before, const Files& complete) {
  std::string problems;
  const Files now = Listing(folder);
  for (const auto& [name, bytes] : before) {
    if (now.count(name) == 0) problems += "lost " + name + "; ";
  }
  for (const auto& [name, bytes] : now) {
    const auto old = before.find(name);
    const auto full = complete.find(name);
    const bool whole = (old != before.end() && old->second == bytes) ||
                       (full != complete.end() && full->second == bytes);
    if (!whole) {
      problems += (old != before.end() ? "damaged " : "left behind ") + name + " (" +
                  std::to_string(bytes.size()) + " bytes); ";
    }
  }
  return problems;
}

// RunFault runs one writer under one fault in a child; "" when every rule held, kSkippedText
// when the fault cannot be made here, the problems otherwise.
const std::string kSkippedText = "skipped";

std::string RunFault(const Scenario& s, Fault fault) {
  std::string problems;
  const int code = testing::InChildReporting([&](std::string* report) {
    std::string folder = s.folder;
    switch (fault) {
      case Fault::ReadOnlyFolder:
        if (!testing::MakeFolderReadOnly(s.folder)) return kChildSkipped;
        break;
      case Fault::MissingFolder:
        folder += "missing/";
        break;
      case Fault::FullDisk:
        // A full tmpfs where mounts are permitted; otherwise a limit that lets only the key
        // headers' in-place rewrites through.
        if (!testing::MountFullDisk(s.folder, s.before) &&
            !testing::LimitFileSize(kKeyHeaderSize)) {
          return kChildSkipped;
        }
        break;
      case Fault::HalfwayWrite:
        if (!testing::LimitFileSize(s.halfwayLimit)) return kChildSkipped;
        break;
      case Fault::FailedSync:
        // The disk reports an error when the call's files are synced at its end.
        (void)platform::SetSyncFilesForTesting([](const char* const*, size_t) { return false; });
        break;
    }
    const Status status = s.run(folder);
    if (s.check) {
      *report = s.check(status);
    } else {
      if (s.failures.count(status) == 0) *report += "status " + std::to_string(status) + "; ";
      *report += FolderProblems(s.folder, s.before, s.complete);
      // A call whose files could not be synced leaves nothing of its own: the folder is as before.
      if (fault == Fault::FailedSync) *report += FolderProblems(s.folder, s.before, {});
    }
    if (fault == Fault::MissingFolder && fs::exists(folder)) *report += "missing folder made; ";
    // Made read-only by permissions (not by a mount), the folder is made writable again for the
    // test's clean-up.
    if (fault == Fault::ReadOnlyFolder) (void)chmod(s.folder.c_str(), 0755);
    return report->empty() ? 0 : 1;
  }, &problems);
  if (code < 0) return "the child did not finish: " + problems;
  if (code == kChildSkipped) return kSkippedText;
  if (code != 0 && problems.empty()) return "the child failed";
  return problems;
}

std::string Base64(const std::string& bytes) {
  std::string out(Base64EncodedLength(bytes.size()) + 1, '\0');
  size_t n = 0;
  (void)Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                     reinterpret_cast<uint8_t*>(out.data()), out.size(), &n);
  out.resize(n);
  std::string lines;
  for (size_t i = 0; i < out.size(); i += 76) lines += out.substr(i, 76) + "\r\n";
  return lines;
}

// The scenarios share one work folder with the keys and the inputs, outside the folders written.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = work_.path() + "scan.bin";
    ASSERT_TRUE(WriteFile(source_, Content(kLarge, 7)));
    // A package of a small file and a large one, for extraction and translation.
    small_ = Content(100, 3, true);
    large_ = Content(kLarge, 5);
    ASSERT_TRUE(WriteFile(work_.path() + "a.txt", small_));
    ASSERT_TRUE(WriteFile(work_.path() + "b.bin", large_));
    koz_ = work_.path() + "in.koz";
    const std::string list = work_.path() + "a.txt|" + work_.path() + "b.bin";
    ASSERT_EQ(EncryptAttachments(list.c_str(), koz_.c_str(), kSender, keys_.folder().c_str(), "",
                                 1, 0), 0);
    out_ = work_.path() + "out/";
    fs::create_directory(out_);
  }

  Scenario Make(const std::string& writer);

  Keys keys_;
  TempDir work_;
  std::string source_, koz_, out_, small_, large_;
};

class FaultTest : public WriterTest,
                  public ::testing::WithParamInterface<std::tuple<const char*, Fault>> {};
class SyncTest : public WriterTest, public ::testing::WithParamInterface<const char*> {};

// The key header writer: one PadCipher::Encrypt with a key file in |folder|.
struct KeyRun {
  std::string name;
  std::string before;
  std::string data = std::string(300, 'd');
  std::vector<uint8_t> block;
  Status status = 1;
};

Scenario WriterTest::Make(const std::string& writer) {
  Scenario s;
  s.folder = out_;
  if (writer == "KeyHeader") {
    auto run = std::make_shared<KeyRun>();
    const std::string path = tools::MakeKey(out_, {.name = "dupont", .keyLength = 4096,
                                                  .keyPosition = 3000, .useCount = 7});
    s.folder = out_ + kKeySubfolder + "/";
    run->name = fs::path(path).filename().string();
    run->before = ReadFile(path);
    s.before = {{run->name, run->before}};
    // The moving fields are at 92-99: a limit of 96 lets the position through and stops the
    // use count.
    s.halfwayLimit = kOffsetKeyPosition + 4;
    s.run = [run](const std::string& folder) {
      MessageEnvelope envelope;
      (void)envelope.Init(0);
      PadCipher cipher;
      (void)cipher.Init(&envelope);
      Attached<KeyFile> key;
      if (CreateAttached(&envelope, &key) != kStatusOk) return kStatusNoMemory;
      (void)key->SetPath({folder, run->name});
      EnvelopeBuffer block(&envelope);
      run->status = cipher.Encrypt(reinterpret_cast<const uint8_t*>(run->data.data()),
                                   run->data.size(), block.out_data(), block.out_size(), key.get());
      run->block.assign(block.data(), block.data() + block.size());
      return run->status;
    };
    s.check = [run, folder = s.folder](Status status) -> std::string {
      const std::string now = ReadFile(folder + run->name);
      if (status != kStatusOk) {
        std::string problems;
        if (status != kStatusFailure) problems += "status " + std::to_string(status) + "; ";
        if (now != run->before) problems += "key file changed by a failed encryption; ";
        for (uint8_t b : run->block) {
          if (b != ' ') return problems + "a block handed out by a failed encryption; ";
        }
        return problems;
      }
      // Advanced: the block is handed out, and the key moved past exactly its bytes.
      if (now.size() != run->before.size()) return "key file size changed; ";
      const auto* bytes = reinterpret_cast<const uint8_t*>(now.data());
      const int32_t position = LoadBigEndianSigned32(bytes + kOffsetKeyPosition);
      const int32_t uses = LoadBigEndianSigned32(bytes + kOffsetUseCount);
      if (position != 3000 + 300 || uses != 8) return "key advanced wrongly; ";
      if (now.compare(kKeyHeaderSize, std::string::npos, run->before, kKeyHeaderSize) != 0) {
        return "key material changed; ";
      }
      if (run->block.size() != kKeyHeaderSize + run->data.size()) return "no block; ";
      for (size_t i = 0; i < run->data.size(); ++i) {
        const uint8_t key = static_cast<uint8_t>(now[kKeyHeaderSize + 3000 + i]);
        if ((run->block[kKeyHeaderSize + i] ^ key) != static_cast<uint8_t>(run->data[i])) {
          return "the block is not the data under the key; ";
        }
      }
      return "";
    };
  } else if (writer == "AttachmentTarget") {
    s.before = {{"a.koz", "the previous attachment"}};
    s.failures = {kStatusCannotCreate};
    const std::string source = source_, folder = keys_.folder();
    s.run = [source, folder](const std::string& out) {
      return EncryptAttachments(source.c_str(), (out + "a.koz").c_str(), kSender, folder.c_str(),
                                "", 1, 0);
    };
  } else if (writer == "ExtractedFiles") {
    s.before = {{"b.bin", "the previous b.bin"}};
    s.complete = {{"a.txt", small_}, {"b.bin", large_}};
    s.failures = {kStatusCannotCreate, kStatusShortWrite};
    const std::string koz = koz_, folder = keys_.folder();
    s.run = [koz, folder](const std::string& out) {
      return ExtractAttachments(koz.c_str(), out.c_str(), folder.c_str(), 0);
    };
  } else if (writer == "MimeOutput") {
    const std::string body = "Compte rendu ci-joint.\r\n";
    s.before = {{"b.bin", "the previous b.bin"}};
    s.complete = {{kTextFileName, body}, {"b.bin", large_}};
    s.failures = {kStatusCheckMismatch};
    const std::string mail =
        "From: a@example.org\r\nSubject: CR\r\nContent-Type: multipart/mixed; boundary=\"sep\""
        "\r\n\r\n--sep\r\nContent-Type: text/plain\r\n\r\n" + body +
        "--sep\r\nContent-Type: application/octet-stream; name=\"b.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"b.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(large_) + "--sep--\r\n";
    s.run = [mail](const std::string& out) {
      MimeUnpacker unpacker;
      return unpacker.UnpackMail(mail, out, out, out, 0);
    };
  } else if (writer == "TranslationOutput") {
    s.before = {{"t.koz", "the previous translation"}};
    s.failures = {kStatusCannotCreate};
    const std::string koz = koz_, folder = keys_.folder();
    s.run = [koz, folder](const std::string& out) {
      return TranslateAttachment(koz.c_str(), (out + "t.koz").c_str(), folder.c_str(), kOther, 0);
    };
  }
  for (const auto& [name, bytes] : s.before) {
    if (!WriteFile(s.folder + name, bytes)) ADD_FAILURE() << "cannot write " << name;
  }
  return s;
}

TEST_P(FaultTest, StatusAndNoDamage) {
  const auto [writer, fault] = GetParam();
  const Scenario s = Make(writer);
  ASSERT_TRUE(s.run);
  const std::string problems = RunFault(s, fault);
  if (problems == kSkippedText) {
    GTEST_SKIP() << FaultName(fault)
                 << " cannot be made here: running as root without permission to mount";
  }
  EXPECT_EQ(problems, "") << writer << " under " << FaultName(fault);
  // Whatever the child saw, the real folder keeps its files whole.
  if (fault != Fault::FullDisk) {
    for (const auto& [name, bytes] : Listing(s.folder)) {
      if (s.before.count(name) != 0 && s.before.at(name) != bytes &&
          (s.complete.count(name) == 0 || s.complete.at(name) != bytes) && !s.check) {
        ADD_FAILURE() << name << " damaged";
      }
    }
  }
}

// Every writer syncs the files of a call once, at its end, and all of them; the key header's
// rewrite is synced by itself, outside.
std::vector<std::vector<std::string>> syncCalls;

TEST_P(SyncTest, FilesSyncedOnceAtTheEnd) {
  const char* writer = GetParam();
  const Scenario s = Make(writer);
  syncCalls.clear();
  const platform::SyncFiles previous =
      platform::SetSyncFilesForTesting([](const char* const* paths, size_t count) {
        syncCalls.emplace_back(paths, paths + count);
        return true;
      });
  const Status status = s.run(s.folder);
  platform::SetSyncFilesForTesting(previous);
  ASSERT_EQ(status, kStatusOk);
  if (std::string(writer) == "KeyHeader") {
    EXPECT_TRUE(syncCalls.empty());
    return;
  }
  ASSERT_EQ(syncCalls.size(), 1u) << writer;
  const size_t written = s.complete.empty() ? 1 : s.complete.size();
  EXPECT_EQ(syncCalls[0].size(), written) << writer;
}

#define KORVALIN_WRITERS \
  "KeyHeader", "AttachmentTarget", "ExtractedFiles", "MimeOutput", "TranslationOutput"

INSTANTIATE_TEST_SUITE_P(Writers, SyncTest, ::testing::Values(KORVALIN_WRITERS),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(KeyHeaderSync, AHeaderThatDoesNotReachTheDiskFailsTheEncryption) {
  TempDir dir;
  const std::string path =
      tools::MakeKey(dir.path(), {.name = "dupont", .keyLength = 4096, .keyPosition = 100, .useCount = 7});
  const std::string before = ReadFile(path);
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  PadCipher cipher;
  (void)cipher.Init(&envelope);
  KeyFile key;
  (void)key.Init(&envelope);
  ASSERT_EQ(key.SetPath({path}), kStatusOk);
  const std::string data(50, 'd');
  EnvelopeBuffer block(&envelope);
  gFailSync = true;
  const Status failed = cipher.Encrypt(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                       block.out_data(), block.out_size(), &key);
  gFailSync = false;
  EXPECT_EQ(failed, kStatusFailure);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), block.size()),
            std::string(kKeyHeaderSize + data.size(), ' '))
      << "no block is handed out before its header is on the disk";
  EXPECT_EQ(ReadFile(path), before) << "the old header is put back";

  EnvelopeBuffer again(&envelope);
  ASSERT_EQ(cipher.Encrypt(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                           again.out_data(), again.out_size(), &key), kStatusOk);
  EXPECT_EQ(LoadBigEndianSigned32(reinterpret_cast<const uint8_t*>(ReadFile(path).data()) +
                                  kOffsetKeyPosition), 150);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FaultTest,
    ::testing::Combine(::testing::Values(KORVALIN_WRITERS),
                       ::testing::Values(Fault::ReadOnlyFolder, Fault::MissingFolder,
                                         Fault::FullDisk, Fault::HalfwayWrite,
                                         Fault::FailedSync)),
    [](const ::testing::TestParamInfo<FaultTest::ParamType>& info) {
      return std::string(std::get<0>(info.param)) + "_" + FaultName(std::get<1>(info.param));
    });

// The package writers on a full disk, made by a file-size limit alone: each fails with its own
// status and leaves no file. The limit leaves the key files (under 9 KB) writable and stops
// every 100 KB output.
constexpr unsigned long kFileLimit = 20000;

// WithFileLimit is the status of |operation| run in a child under the limit; -255 when the
// limit cannot be set, 1000 when the child did not finish.
Status WithFileLimit(const std::function<Status()>& operation) {
  const int code = testing::InChild([&] {
    if (!testing::LimitFileSize(kFileLimit)) return 255;
    return static_cast<int>(-operation());
  });
  return code < 0 ? 1000 : -code;
}

TEST(FullDisk, IncompleteWritesFailAndLeaveNoFile) {
  Keys keys;
  TempDir work;
  const std::string source = work.path() + "scan.bin";
  ASSERT_TRUE(WriteFile(source, Content(100000, 9)));
  const std::string koz = work.path() + "a.koz";
  ASSERT_EQ(EncryptAttachments(source.c_str(), koz.c_str(), kSender, keys.folder().c_str(), "", 1,
                               0), 0);
  const std::string dest = work.path() + "out/";
  fs::create_directory(dest);
  const std::string target = work.path() + "b.koz";

  EXPECT_EQ(WithFileLimit([&] {
              return EncryptAttachments(source.c_str(), target.c_str(), kSender,
                                        keys.folder().c_str(), "", 1, 0);
            }), -13);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(WithFileLimit([&] {
              return ExtractAttachments(koz.c_str(), dest.c_str(), keys.folder().c_str(), 0);
            }), -24);
  EXPECT_TRUE(fs::is_empty(dest));
  EXPECT_EQ(WithFileLimit([&] {
              return TranslateAttachment(koz.c_str(), target.c_str(), keys.folder().c_str(),
                                         kOther, 0);
            }), -13);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace korvalin
