#include "base/byte_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/byte_reader.h"

namespace korvalin {
namespace {

// The writes of one record, run once measuring and once into a buffer of the measured size.
void WriteRecord(ByteWriter* w) {
  w->WriteBigEndian32(0x01020304u);
  w->WriteBigEndianSigned32(-2);
  w->WriteBigEndian16(0xABCD);
  w->Fill(0, 2);
  w->WriteU8(0x7F);
  w->WriteBytes("xyz", 3);
}

TEST(ByteWriter, MeasuresThenWritesWhatTheReaderReadsBack) {
  ByteWriter measure;
  WriteRecord(&measure);
  ASSERT_TRUE(measure.ok());
  ASSERT_EQ(measure.written(), 16u);

  std::vector<uint8_t> bytes(measure.written());
  ByteWriter w(bytes.data(), bytes.size());
  WriteRecord(&w);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.written(), bytes.size());
  const std::vector<uint8_t> expected = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE,
                                         0xAB, 0xCD, 0x00, 0x00, 0x7F, 'x',  'y',  'z'};
  EXPECT_EQ(bytes, expected);

  ByteReader r(bytes.data(), bytes.size());
  uint32_t u = 0;
  int32_t s = 0;
  ASSERT_TRUE(r.ReadBigEndian32(&u) && r.ReadBigEndianSigned32(&s));
  EXPECT_EQ(u, 0x01020304u);
  EXPECT_EQ(s, -2);
}

TEST(ByteWriter, NeverStoresPastItsBytesAndStaysFailed) {
  uint8_t bytes[6];
  std::memset(bytes, 0xEE, sizeof bytes);
  ByteWriter w(bytes, 5);  // one byte less than the buffer: the sixth must stay as it was
  EXPECT_TRUE(w.WriteBigEndian32(0x11223344u));
  EXPECT_FALSE(w.WriteBigEndian16(0x5566));  // would end at 6
  EXPECT_FALSE(w.WriteU8(0x77));             // fits, but the writer has failed
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.written(), 4u);
  const uint8_t expected[6] = {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

TEST(ByteWriter, MeasuringStopsRatherThanWrap) {
  ByteWriter measure;
  volatile size_t huge = SIZE_MAX - 1;  // not a constant: no store of that size is compiled
  EXPECT_TRUE(measure.Fill(0, huge));
  EXPECT_FALSE(measure.WriteBigEndian16(1));
  EXPECT_FALSE(measure.ok());
  EXPECT_EQ(measure.written(), SIZE_MAX - 1);

  // A measure up to a limit takes exactly the limit, and fails one byte past it.
  ByteWriter bounded = ByteWriter::MeasuringUpTo(6);
  EXPECT_TRUE(bounded.WriteBigEndian32(1));
  EXPECT_TRUE(bounded.WriteBigEndian16(2));
  EXPECT_TRUE(bounded.ok());
  EXPECT_FALSE(bounded.WriteU8(3));
  EXPECT_FALSE(bounded.ok());
  EXPECT_EQ(bounded.written(), 6u);
}

}  // namespace
}  // namespace korvalin
