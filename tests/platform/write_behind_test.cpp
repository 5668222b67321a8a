// A stream written behind the caller arrives whole and in order, whatever the pieces, and a
// write that fails stops the writing: nothing after it is written, and the caller is told.
#include "platform/write_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace korvalin::platform {
namespace {

std::string Stream(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 131 + i / 251);
  return bytes;
}

TEST(StreamBehindTest, EveryPieceArrivesInOrder) {
  // Pieces of odd sizes, single bytes and pieces larger than the slabs together.
  for (size_t total : {size_t{0}, size_t{1}, size_t{5000}, size_t{3000000}}) {
    SCOPED_TRACE(total);
    const std::string bytes = Stream(total);
    std::string got;
    StreamBehind behind([&](const uint8_t* data, size_t n) {
      got.append(reinterpret_cast<const char*>(data), n);
      return true;
    });
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0, step = 1; at < total; at += step, step = step * 7 % 700001 + 1) {
      ASSERT_TRUE(behind.Put(p + at, std::min(step, total - at)));
    }
    EXPECT_TRUE(behind.Finish());
    EXPECT_TRUE(got == bytes) << got.size() << " of " << total << " bytes";
    EXPECT_TRUE(behind.Finish()) << "again: nothing more";
    EXPECT_EQ(got.size(), total);
  }
}

TEST(StreamBehindTest, AFailedWriteStopsTheStream) {
  const std::string bytes = Stream(4000000);
  size_t writes = 0;
  size_t failedAt = 0;
  StreamBehind behind([&](const uint8_t*, size_t n) {
    ++writes;
    if (writes == 3) return false;
    failedAt += n;
    return true;
  });
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  bool ok = true;
  for (size_t at = 0; at < bytes.size() && ok; at += 65536) ok = behind.Put(p + at, 65536);
  EXPECT_FALSE(behind.Finish());
  EXPECT_EQ(writes, 3u) << "no write after the one that failed";
  EXPECT_LT(failedAt, bytes.size());
}

}  // namespace
}  // namespace korvalin::platform
