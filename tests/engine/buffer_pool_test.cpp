// The process's pool of large buffers: which blocks it keeps and hands out, its bounds in
// blocks and bytes, the wipe of what comes back, threads taking and giving at once, and, under
// AddressSanitizer, a pooled block seen as freed.
#include "engine/buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/envelope.h"
#include "tests/support/sanitizer.h"

namespace korvalin {
namespace {

using testing::kAddressSanitized;

constexpr size_t kMiB = size_t{1} << 20;

class BufferPoolTest : public ::testing::Test {
 protected:
  // Each test starts from an empty pool: what earlier tests of this process left is taken out.
  void SetUp() override {
    Empty();
    ASSERT_EQ(BufferPool::Held(), 0u);
  }
  void TearDown() override { Empty(); }

  // Empty takes every block the pool can hold (capacities from kMinBlock to twice kMaxHeld, each
  // size taking those up to twice its own) and frees it.
  static void Empty() {
    for (size_t size = BufferPool::kMaxHeld;; size = std::max(size / 2, BufferPool::kMinBlock)) {
      size_t capacity = 0;
      while (void* block = BufferPool::Take(size, &capacity)) std::free(block);
      if (size == BufferPool::kMinBlock) break;
    }
  }

  // Zeros is a wiped block of |capacity| bytes from the C heap, as Give takes one.
  static void* Zeros(size_t capacity) { return std::calloc(1, capacity); }
};

TEST_F(BufferPoolTest, KeepsLargeWipedBlocksWithinItsBounds) {
  // Below the smallest size it keeps, above the most it holds, or nothing: freed at once.
  BufferPool::Give(Zeros(BufferPool::kMinBlock - 1), BufferPool::kMinBlock - 1);
  BufferPool::Give(Zeros(BufferPool::kMaxHeld + 1), BufferPool::kMaxHeld + 1);
  BufferPool::Give(nullptr, 4 * kMiB);
  EXPECT_EQ(BufferPool::Held(), 0u);

  // At most kSlots blocks...
  for (size_t i = 0; i < BufferPool::kSlots + 2; ++i) BufferPool::Give(Zeros(2 * kMiB), 2 * kMiB);
  EXPECT_EQ(BufferPool::Held(), BufferPool::kSlots * 2 * kMiB);
  Empty();
  EXPECT_EQ(BufferPool::Held(), 0u);

  // ...and at most kMaxHeld bytes, up to the last one: a block that would pass it is freed, one
  // that reaches it exactly is kept.
  BufferPool::Give(Zeros(100 * kMiB), 100 * kMiB);
  BufferPool::Give(Zeros(90 * kMiB), 90 * kMiB);
  BufferPool::Give(Zeros(3 * kMiB), 3 * kMiB);
  EXPECT_EQ(BufferPool::Held(), 190 * kMiB);
  BufferPool::Give(Zeros(2 * kMiB), 2 * kMiB);
  EXPECT_EQ(BufferPool::Held(), BufferPool::kMaxHeld);
}

TEST_F(BufferPoolTest, HandsOutTheSmallestFitAndNeverOneTwiceTooLarge) {
  void* six = Zeros(6 * kMiB);
  void* three = Zeros(3 * kMiB);
  void* two = Zeros(2 * kMiB);
  for (void* block : {six, three, two}) ASSERT_NE(block, nullptr);
  BufferPool::Give(six, 6 * kMiB);
  BufferPool::Give(three, 3 * kMiB);
  BufferPool::Give(two, 2 * kMiB);
  ASSERT_EQ(BufferPool::Held(), 11 * kMiB);

  const size_t kSizeBetween = 1600 * 1024;  // fits 2 and 3 MiB, but 6 MiB is over twice as large
  const struct {
    size_t size;
    void* block;  // null: none handed out
    size_t capacity;
    size_t held;  // afterwards
  } takes[] = {
      {BufferPool::kMinBlock - 1, nullptr, 0, 11 * kMiB},  // small sizes go to the C heap
      {7 * kMiB, nullptr, 0, 11 * kMiB},                   // no block is large enough
      {kSizeBetween, two, 2 * kMiB, 9 * kMiB},
      {kSizeBetween, three, 3 * kMiB, 6 * kMiB},
      {kSizeBetween, nullptr, 0, 6 * kMiB},
      {3 * kMiB, six, 6 * kMiB, 0},
  };
  for (const auto& t : takes) {
    SCOPED_TRACE(t.size);
    size_t capacity = 0;
    void* block = BufferPool::Take(t.size, &capacity);
    EXPECT_EQ(block, t.block);
    if (block != nullptr) {
      EXPECT_EQ(capacity, t.capacity);
    }
    EXPECT_EQ(BufferPool::Held(), t.held);
    std::free(block);
  }
}

TEST_F(BufferPoolTest, ABlockComesBackWipedAndServesTheNextCall) {
  for (size_t size : {size_t{100}, BufferPool::kMinBlock, 5 * kMiB + 3}) {
    SCOPED_TRACE(size);
    Empty();
    auto* block = static_cast<uint8_t*>(BufferPool::NewBlock(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, size);
    BufferPool::ReleaseBlock(block);
    if (size < BufferPool::kMinBlock) {
      EXPECT_EQ(BufferPool::Held(), 0u);
      continue;
    }
    EXPECT_GT(BufferPool::Held(), size);  // the block with the pool's own bytes in front of it
    auto* again = static_cast<uint8_t*>(BufferPool::NewBlock(size));
    ASSERT_EQ(again, block);
    EXPECT_EQ(BufferPool::Held(), 0u);
    // Not one byte of the last use is left.
    EXPECT_EQ(std::find_if(again, again + size, [](uint8_t b) { return b != 0; }), again + size);
    BufferPool::ReleaseBlock(again);
  }
  // Sizes whose bookkeeping bytes would wrap the size to allocate.
  EXPECT_EQ(BufferPool::NewBlock(0), nullptr);
  EXPECT_EQ(BufferPool::NewBlock(SIZE_MAX), nullptr);
  EXPECT_EQ(BufferPool::NewBlock(SIZE_MAX - 8), nullptr);
  BufferPool::ReleaseBlock(nullptr);
}

// Blocks go back and forth between threads; one thread's bytes are never in another's block, and
// the pool stays within its bounds.
TEST_F(BufferPoolTest, ThreadsNeverShareABlock) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const uint8_t tag = static_cast<uint8_t>(0x10 + t);
      const std::vector<uint8_t> expected(3 * kMiB + kRounds, tag);
      for (int r = 0; r < kRounds; ++r) {
        const size_t size = (1 + static_cast<size_t>(t + r) % 3) * kMiB + static_cast<size_t>(r);
        auto* block = static_cast<uint8_t*>(BufferPool::NewBlock(size));
        if (block == nullptr) {
          ++failures;
          return;
        }
        std::memset(block, tag, size);
        std::this_thread::yield();
        if (std::memcmp(block, expected.data(), size) != 0) ++failures;
        BufferPool::ReleaseBlock(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(BufferPool::Held(), BufferPool::kMaxHeld);
  EXPECT_LE(BufferPool::Held(), BufferPool::kSlots * (3 * kMiB + 2 * kRounds));
}

// A block in the pool is memory the program has freed: reading it, through the pool's own
// blocks or the envelope's buffers, or reading past what a reused block was taken for, is
// reported as a use of freed memory would be.
TEST_F(BufferPoolTest, AddressSanitizerSeesPooledBytesAsFreed) {
  if (!kAddressSanitized) GTEST_SKIP() << "only AddressSanitizer sees a pooled block as freed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* block = static_cast<volatile uint8_t*>(BufferPool::NewBlock(2 * kMiB));
        BufferPool::ReleaseBlock(const_cast<uint8_t*>(block));
        (void)block[1000];
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        BufferPool::ReleaseBlock(BufferPool::NewBlock(3 * kMiB));
        auto* block = static_cast<volatile uint8_t*>(BufferPool::NewBlock(2 * kMiB));  // the 3 MiB one
        (void)block[2 * kMiB + 100];
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        MessageEnvelope envelope;
        (void)envelope.Init(0);
        uint8_t* buffer = envelope.Alloc(4 * kMiB);
        volatile uint8_t* kept = buffer;
        envelope.Free(&buffer, 4 * kMiB);
        (void)kept[4 * kMiB - 1];
      },
      "use-after-poison");
}

}  // namespace
}  // namespace korvalin
