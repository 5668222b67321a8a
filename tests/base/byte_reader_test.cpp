/*
 * Runs a cursor over small literal arrays, so that each expected value can be read off the bytes.
 * Reads take bytes from the front, and remaining(), empty() and data() show how far the cursor has
 * gone. A child reader is cut out of its parent, which moves past the child's bytes at once.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

namespace korvalin {
namespace {

TEST(ByteReader, ReadsBigEndianNumbersInOrder) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE, 0xAB, 0xCD, 0x7F};
  ByteReader r(bytes, sizeof bytes);
  uint32_t u = 0;
  int32_t s = 0;
  uint16_t h = 0;
  uint8_t b = 0;
  ASSERT_TRUE(r.ReadBigEndian32(&u));
  ASSERT_TRUE(r.ReadBigEndianSigned32(&s));
  ASSERT_TRUE(r.ReadBigEndian16(&h));
  ASSERT_TRUE(r.ReadU8(&b));
  EXPECT_EQ(u, 0x01020304u);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(h, 0xABCD);
  EXPECT_EQ(b, 0x7F);
  EXPECT_TRUE(r.empty());
}

// Each read that does not fit fails and leaves the cursor exactly where it was.
TEST(ByteReader, AReadThatDoesNotFitFailsAndMovesNothing) {
  const uint8_t bytes[] = {1, 2, 3};
  ByteReader r(bytes, sizeof bytes);
  // 99 and the 9s are marks: a failed read must leave its output alone as well as the cursor.
  uint32_t u = 99;
  const uint8_t* view = nullptr;
  uint8_t out[4] = {9, 9, 9, 9};
  ByteReader child;
  EXPECT_FALSE(r.ReadBigEndian32(&u));
  EXPECT_FALSE(r.ReadBytes(4, &view));
  EXPECT_FALSE(r.CopyBytes(out, 4));
  EXPECT_FALSE(r.Skip(4));
  EXPECT_FALSE(r.ReadChild(4, &child));
  EXPECT_EQ(u, 99u);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(r.remaining(), 3u);
  EXPECT_EQ(r.data(), bytes);

  // After the failures all 3 bytes are still there, so skipping one leaves exactly 2 and 3 for
  // 0x0203.
  ASSERT_TRUE(r.Skip(1));
  uint16_t h = 0;
  ASSERT_TRUE(r.ReadBigEndian16(&h));
  EXPECT_EQ(h, 0x0203);
  uint8_t b = 0;
  EXPECT_FALSE(r.ReadU8(&b));
}

TEST(ByteReader, AChildIsBoundedToItsRecord) {
  const uint8_t bytes[] = {0, 0, 0, 2, 'h', 'i', 'X'};
  ByteReader r(bytes, sizeof bytes);
  uint32_t n = 0;
  ByteReader record;
  ASSERT_TRUE(r.ReadBigEndian32(&n));
  ASSERT_TRUE(r.ReadChild(n, &record));
  EXPECT_EQ(record.remaining(), 2u);
  uint16_t beyond = 0;
  const uint8_t* text = nullptr;
  EXPECT_FALSE(record.ReadBytes(3, &text));  // 'X' belongs to the parent, not the record
  ASSERT_TRUE(record.ReadBytes(2, &text));
  EXPECT_EQ(text[0], 'h');
  EXPECT_FALSE(record.ReadBigEndian16(&beyond));
  // The parent gave up 4 + 2 of its 7 bytes; reads in the child do not move it.
  EXPECT_EQ(r.remaining(), 1u);
}

}  // namespace
}  // namespace korvalin
