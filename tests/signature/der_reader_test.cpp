// ReadDerElement: the length forms it takes, the ones it refuses, and that a refused read leaves
// the reader where it was.
#include "signature/pkcs11/der_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvalin::pkcs11 {
namespace {

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  bool read;
  size_t contents;  // the contents' length when read
  size_t left;      // what is left of the reader after the element when read
};

TEST(DerReaderTest, LengthForms) {
  const std::vector<uint8_t> long300 = [] {
    std::vector<uint8_t> b = {0x04, 0x82, 0x01, 0x2C};
    b.resize(b.size() + 300 + 2, 0xAA);
    return b;
  }();
  const Case cases[] = {
      {"short", {0x04, 0x02, 1, 2, 9}, true, 2, 1},
      {"empty contents", {0x04, 0x00}, true, 0, 0},
      {"long form, one byte", {0x04, 0x81, 0x02, 1, 2}, true, 2, 0},
      {"long form, two bytes", long300, true, 300, 2},
      {"long form, four bytes", {0x04, 0x84, 0, 0, 0, 1, 7}, true, 1, 0},
      {"indefinite runs to the end", {0x04, 0x80, 1, 2, 3}, true, 3, 0},
      {"long form of five bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 7}, false, 0, 0},
      {"contents past the end", {0x04, 0x03, 1, 2}, false, 0, 0},
      {"long length past the end", {0x04, 0x82, 0x01}, false, 0, 0},
      {"length past the end of a long form", {0x04, 0x81, 0x05, 1}, false, 0, 0},
      {"no length", {0x04}, false, 0, 0},
      {"nothing", {}, false, 0, 0},
      {"another tag", {0x30, 0x01, 1}, false, 0, 0},
  };
  for (const Case& c : cases) {
    ByteReader in(c.bytes.data(), c.bytes.size());
    ByteReader contents;
    EXPECT_EQ(ReadDerElement(&in, 0x04, &contents), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(contents.remaining(), c.contents) << c.name;
      EXPECT_EQ(in.remaining(), c.left) << c.name;
    } else {
      EXPECT_EQ(in.remaining(), c.bytes.size()) << c.name << ": the reader moved";
    }
  }
}

// The contents of an element bound the walk inside it: an inner element cannot reach past them.
TEST(DerReaderTest, ContentsBoundTheWalkInside) {
  const uint8_t bytes[] = {0x30, 0x03, 0x04, 0x03, 1, 2, 3};
  ByteReader in(bytes, sizeof bytes);
  ByteReader sequence, inner;
  ASSERT_TRUE(ReadDerElement(&in, 0x30, &sequence));
  EXPECT_FALSE(ReadDerElement(&sequence, 0x04, &inner));
  EXPECT_EQ(in.remaining(), 2u);
}

}  // namespace
}  // namespace korvalin::pkcs11
