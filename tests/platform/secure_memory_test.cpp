// The wipe of a buffer about to be given back: every byte it covers is zero afterwards, whatever
// mix of touched and never-touched pages lies under it, and nothing outside it changes.
#include "platform/secure_memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace korvalin::platform {
namespace {

TEST(WipeForReleaseTest, ZeroesEveryTouchedByteAndNothingAround) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = 1100;  // more than one batch of the page query
  auto* map = static_cast<uint8_t*>(
      mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  // Touched pages in runs, gaps never touched, at the ends and across the batch boundary.
  const auto touched = [&](size_t p) { return p < 3 || (p >= 250 && p < 270) || p % 7 == 0; };
  for (size_t p = 0; p < pages; ++p) {
    if (touched(p)) std::memset(map + p * page, 0xA5, page);
  }
  // Neither end on a page boundary: the bytes around the range must keep their pattern.
  const size_t from = 100;
  const size_t to = pages * page - 100;
  WipeForRelease(map + from, to - from);
  for (size_t i = 0; i < pages * page; ++i) {
    const uint8_t expected = i >= from && i < to ? 0 : (touched(i / page) ? 0xA5 : 0);
    ASSERT_EQ(map[i], expected) << "byte " << i << ", page " << i / page;
  }
  munmap(map, pages * page);
}

TEST(WipeForReleaseTest, SmallBuffersAndContainersAreWiped) {
  uint8_t bytes[64];
  std::memset(bytes, 0x5A, sizeof bytes);
  WipeForRelease(bytes + 1, 62);
  EXPECT_EQ(bytes[0], 0x5A);
  EXPECT_EQ(bytes[63], 0x5A);
  for (size_t i = 1; i < 63; ++i) ASSERT_EQ(bytes[i], 0) << i;
  WipeForRelease(nullptr, 100);  // nothing to do, no crash

  std::string text(100, 'x');
  WipeContainer(&text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::memchr(text.data(), 'x', text.capacity()), nullptr);
}

}  // namespace
}  // namespace korvalin::platform
