// Encryptions racing on one key file never take the same key bytes and lose no header update.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/envelope.h"
#include "engine/key_format.h"
#include "engine/message.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "tests/support/temp_dir.h"
#include "tools/key_maker.h"

namespace korvalin {
namespace {

// Forked workers write these structs to a file as raw bytes and the parent reads them back, so the
// members must stay plain values, without pointers.
struct Use {
  int32_t start, length, useCount;
};

// Eight workers take at most 8 * 200 * 64 = 102400 bytes, far below the 1 << 20 of the key, so
// running out of key cannot explain a failure in the first two tests.
constexpr int kRounds = 200;

// Runs kRounds encryptions of varying sizes with the key at |path|; false on any failure.
bool EncryptMany(const std::string& path, int worker, std::vector<Use>* uses) {
  // Every worker has its own envelope, cipher and KeyFile; the key file on disk is what they
  // compete for.
  MessageEnvelope env;
  PadCipher cipher;
  KeyFile key;
  if (env.Init(0) != 0 || cipher.Init(&env) != 0 || key.Init(&env) != 0 || key.SetPath({path}) != 0) {
    return false;
  }
  std::vector<uint8_t> data(64, 0xA5);
  for (int round = 0; round < kRounds; ++round) {
    // Sizes run from 1 to 64, the length of data. Worker 1 in round 2 gets 1 + (31 + 34) % 64 = 2
    // bytes.
    const size_t n = 1 + static_cast<size_t>((worker * 31 + round * 17) % 64);
    EnvelopeBuffer block(&env);
    if (cipher.Encrypt(data.data(), n, block.out_data(), block.out_size(), &key) != 0) return false;
    // The encrypted block starts with a key header, which tells the position and use count this
    // encryption was given.
    const KeyHeader h = KeyHeaderFromFile(block.data());
    uses->push_back({h.keyPosition, static_cast<int32_t>(n), h.useCount});
  }
  return env.bytes_in_use() == 0;
}

// WaitForWorkers waits for every forked worker and requires that each ended well.
void WaitForWorkers(const std::vector<pid_t>& children) {
  // An ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop before they read a failed worker's file.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a worker failed";
  }
}

void CheckDisjoint(std::vector<Use> uses, const std::string& keyPath, size_t workers) {
  ASSERT_EQ(uses.size(), workers * kRounds);
  // Once sorted by start, comparing neighbours is enough to find any overlap. Ranges 0+5 and 5+3
  // pass; 0+5 and 4+3 fail.
  std::sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.start < b.start; });
  int64_t total = 0;
  for (size_t i = 0; i < uses.size(); ++i) {
    total += uses[i].length;
    if (i > 0) {
      ASSERT_GE(uses[i].start, uses[i - 1].start + uses[i - 1].length)
          << "key bytes handed out twice at " << uses[i].start;
    }
  }
  // Each use count was handed out once, in the order of the key positions.
  for (size_t i = 0; i < uses.size(); ++i) ASSERT_EQ(uses[i].useCount, static_cast<int32_t>(i + 1));
  const std::string file = testing::ReadFile(keyPath);
  ASSERT_GE(file.size(), kKeyHeaderSize);
  const KeyHeader h = KeyHeaderFromFile(reinterpret_cast<const uint8_t*>(file.data()));
  // A header update overwritten by another worker would leave the position below the sum of the
  // lengths.
  EXPECT_EQ(h.keyPosition, total);
  EXPECT_EQ(h.useCount, static_cast<int32_t>(workers * kRounds));
}

TEST(KeyFileLockTest, ProcessesSharingAKeyFileUseDisjointKeyRanges) {
  testing::TempDir dir;
  const std::string path = tools::MakeKey(dir.path(), {.name = "Master", .keyLength = 1 << 20});
  ASSERT_FALSE(path.empty());
  constexpr int kWorkers = 8;
  std::vector<pid_t> children;
  for (int w = 0; w < kWorkers; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<Use> uses;
      // The child reports through its exit code and its file, since a gtest failure recorded here
      // would not reach the parent.
      const bool ok = EncryptMany(path, w, &uses);
      std::FILE* out = std::fopen((dir.path() + "uses." + std::to_string(w)).c_str(), "wb");
      // fclose is checked too, because buffered data may fail to reach the disk only then.
      const bool written = out != nullptr && std::fwrite(uses.data(), sizeof(Use), uses.size(), out) == uses.size() &&
                           std::fclose(out) == 0;
      // _exit runs no destructors, so the child's copy of dir does not clean up a directory the
      // others still use.
      _exit(ok && written ? 0 : 1);
    }
    children.push_back(pid);
  }
  ASSERT_NO_FATAL_FAILURE(WaitForWorkers(children));
  std::vector<Use> all;
  for (int w = 0; w < kWorkers; ++w) {
    const std::string bytes = testing::ReadFile(dir.path() + "uses." + std::to_string(w));
    ASSERT_EQ(bytes.size(), sizeof(Use) * kRounds);
    const Use* uses = reinterpret_cast<const Use*>(bytes.data());
    all.insert(all.end(), uses, uses + kRounds);
  }
  CheckDisjoint(all, path, kWorkers);
}

TEST(KeyFileLockTest, ThreadsSharingAKeyFileUseDisjointKeyRanges) {
  testing::TempDir dir;
  const std::string path = tools::MakeKey(dir.path(), {.name = "dupont", .keyLength = 1 << 20});
  ASSERT_FALSE(path.empty());
  constexpr int kWorkers = 4;
  std::vector<std::vector<Use>> uses(kWorkers);
  // Not vector<bool>: its packed bits would make threads writing neighbouring flags race, whereas
  // chars are separate memory locations.
  std::vector<char> ok(kWorkers, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    // w is captured by value because the loop goes on changing it; uses and ok already have their
    // full size, so the references stay valid.
    threads.emplace_back([&, w] { ok[w] = EncryptMany(path, w, &uses[w]); });
  }
  for (std::thread& t : threads) t.join();
  std::vector<Use> all;
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_TRUE(ok[w]);
    all.insert(all.end(), uses[w].begin(), uses[w].end());
  }
  CheckDisjoint(all, path, kWorkers);
}

// Processes encrypting messages until the keys run out: every message takes its bytes from both
// keys or from neither, so the key positions are exactly the sums of what the messages that
// succeeded took, and no refused message moved a key.
TEST(KeyFileLockTest, ProcessesRunningTwoKeysOutTakeEachMessageFromBothOrNeither) {
  testing::TempDir dir;
  // The user key must run out first. The master key's largest share is 222 bytes to the user key's
  // 446, for a text of 200, so 60000 user bytes go with fewer than 30000 of the master's 40000.
  const std::string master = tools::MakeKey(dir.path(), {.name = "Master", .keyLength = 40000});
  const std::string user = tools::MakeKey(dir.path(), {.name = "dupont", .keyLength = 60000});
  ASSERT_FALSE(master.empty() || user.empty());
  constexpr int kWorkers = 6;
  struct Taken {
    int64_t messages, masterBytes, userBytes;
  };
  std::vector<pid_t> children;
  for (int w = 0; w < kWorkers; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Taken taken{0, 0, 0};
      bool ok = true;
      for (int round = 0; ok; ++round) {
        // 22 bytes of destinations block follow every text.
        const std::string text(1 + static_cast<size_t>((w * 37 + round * 11) % 200), 'm');
        char* out = nullptr;
        const Status status = EncryptMessage(text.c_str(), &out, "dupont", dir.path().c_str(), "", "", "", "");
        // Released before the status is examined, so that the break below does not skip it.
        ReleaseMessageText(&out);
        // Running out of key is the expected end and leaves ok true; any other failure ends the
        // loop with ok false and the worker exits with 1.
        if (status == kStatusKeyRange) break;
        ok = status == kStatusOk;
        taken.messages += 1;
        // A text of 100 characters counts 122 bytes of the master key and 346 of the user key.
        taken.masterBytes += static_cast<int64_t>(text.size() + 22);
        taken.userBytes += static_cast<int64_t>(text.size() + 22 + 224);
      }
      std::FILE* f = std::fopen((dir.path() + "taken." + std::to_string(w)).c_str(), "wb");
      const bool written = f != nullptr && std::fwrite(&taken, sizeof taken, 1, f) == 1 && std::fclose(f) == 0;
      _exit(ok && written ? 0 : 1);
    }
    children.push_back(pid);
  }
  ASSERT_NO_FATAL_FAILURE(WaitForWorkers(children));
  Taken sum{0, 0, 0};
  for (int w = 0; w < kWorkers; ++w) {
    const std::string bytes = testing::ReadFile(dir.path() + "taken." + std::to_string(w));
    ASSERT_EQ(bytes.size(), sizeof(Taken));
    Taken t;
    // Copied out because the string's bytes need not be aligned for Taken.
    std::memcpy(&t, bytes.data(), sizeof t);
    sum.messages += t.messages;
    sum.masterBytes += t.masterBytes;
    sum.userBytes += t.userBytes;
  }
  auto header = [](const std::string& path) {
    const std::string file = testing::ReadFile(path);
    return KeyHeaderFromFile(reinterpret_cast<const uint8_t*>(file.data()));
  };
  const KeyHeader m = header(master), u = header(user);
  // Had a refused message of 100 characters moved the master key before the user key turned out
  // too short, this position would be 122 above the sum.
  EXPECT_EQ(m.keyPosition, sum.masterBytes);
  EXPECT_EQ(u.keyPosition, sum.userBytes);
  EXPECT_EQ(m.useCount, sum.messages);
  EXPECT_EQ(u.useCount, sum.messages);
  EXPECT_LE(u.keyPosition, 60000);
  // A message needs at most 446 user key bytes, so a refusal means that the position had already
  // passed 59554.
  EXPECT_GT(u.keyPosition, 60000 - (200 + 22 + 224)) << "the user key ran out first";
}

}  // namespace
}  // namespace korvalin
