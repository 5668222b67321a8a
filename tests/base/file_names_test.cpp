#include "base/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalin {
namespace {

std::string Portable(std::string name, size_t extraRoom = 1) {
  const size_t length = name.size();
  name.resize(length + extraRoom);
  name.resize(MakePortableFileName(name.data(), length, length + extraRoom));
  return name;
}

TEST(PortableFileName, MakesNamesThatWindowsAndPosixCanBothHold) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Aux.tar.gz", "_Aux.tar.gz"},
      {"aux .pdf", "_aux .pdf"},
      {"COM1", "_COM1"},
      {"lpt9.doc", "_lpt9.doc"},
      {"com0", "com0"},
      {"COM10", "COM10"},
      {"console.txt", "console.txt"},
      {"prnt", "prnt"},
      {"name. . ", "name"},
      {"CON.", "_CON"},
      {"a\x1b[31mb\nc\x7f", "a_[31mb_c_"},
      {"...", ""},
      {" ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Portable(c.in), c.out);
  }
}

TEST(PortableFileName, DeviceNameWithNoRoomGivesUpItsLastByte) {
  EXPECT_EQ(Portable("LPT1", 0), "_LPT");
  EXPECT_FALSE(IsWindowsDeviceName("_LPT", 4));
}

// Claims |name| with |capacity| bytes of room and returns the name it was given.
std::string Claim(ClaimedNames& names, std::string name, size_t capacity = 255) {
  size_t length = name.size();
  name.resize(capacity);
  EXPECT_EQ(names.Claim(name.data(), &length, capacity), kStatusOk);
  name.resize(length);
  return name;
}

TEST(ClaimedNames, SecondAndLaterUsesOfANameGetANumber) {
  ClaimedNames names;
  EXPECT_EQ(Claim(names, "scan.pdf"), "scan.pdf");
  EXPECT_EQ(Claim(names, "scan.pdf"), "scan (2).pdf");
  EXPECT_EQ(Claim(names, "SCAN.PDF"), "SCAN (3).PDF");  // one file on Windows
  EXPECT_EQ(Claim(names, "scan (2).pdf"), "scan (2) (2).pdf");
  EXPECT_EQ(Claim(names, "archive.tar.gz"), "archive.tar.gz");
  EXPECT_EQ(Claim(names, "archive.tar.gz"), "archive.tar (2).gz");
  EXPECT_EQ(Claim(names, ".profile"), ".profile");
  EXPECT_EQ(Claim(names, ".profile"), ".profile (2)");
  EXPECT_EQ(Claim(names, "README"), "README");
  EXPECT_EQ(Claim(names, "README"), "README (2)");
  EXPECT_EQ(names.count(), 10u);
}

TEST(ClaimedNames, ShortRoomShortensTheStemAndKeepsTheExtension) {
  ClaimedNames names;
  EXPECT_EQ(Claim(names, "abcdefgh.txt", 12), "abcdefgh.txt");
  EXPECT_EQ(Claim(names, "abcdefgh.txt", 12), "abcd (2).txt");
  EXPECT_EQ(Claim(names, "abcdefgh.txt", 12), "abcd (3).txt");

  std::string tooLong = "x.txt";
  size_t length = tooLong.size();
  tooLong.resize(8);
  ASSERT_EQ(names.Claim(tooLong.data(), &length, 8), kStatusOk);
  EXPECT_EQ(names.Claim(tooLong.data(), &length, 8), kStatusFailure);  // " (2).txt" alone fills it
  EXPECT_EQ(length, 5u);
}

TEST(ClaimedNames, ThousandsOfOneNameStayDistinct) {
  ClaimedNames names;
  for (int i = 0; i < 5000; ++i) Claim(names, "part.bin");
  EXPECT_EQ(names.count(), 5000u);
  EXPECT_EQ(Claim(names, "part.bin"), "part (5001).bin");
}

}  // namespace
}  // namespace korvalin
