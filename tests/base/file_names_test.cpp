#include "base/file_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

TEST(PortableFileName, DeviceNameWithNoRoomGivesUpItsLastCharacter) {
  EXPECT_EQ(Portable("LPT1", 0), "_LPT");
  EXPECT_FALSE(IsWindowsDeviceName("_LPT", 4));
  // The last character goes whole, and the dots and blanks it leaves at the end go with it.
  EXPECT_EQ(Portable("aux.pdf\xc3\xa9", 0), "_aux.pdf");
  EXPECT_EQ(Portable("aux.rdf. .\xe2\x82\xac", 0), "_aux.rdf");
  EXPECT_EQ(Portable("con..x", 0), "_con");
}

// Names are UTF-8: characters stay whole, control characters of both ranges and bytes that
// are not UTF-8 become one '_' each.
TEST(PortableFileName, UnicodeNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"r\xc3\xa9sultat.pdf", "r\xc3\xa9sultat.pdf"},
      {"\xe8\xb3\x87\xe6\x96\x99.pdf", "\xe8\xb3\x87\xe6\x96\x99.pdf"},
      {"\xf0\x9d\x84\x9e.txt", "\xf0\x9d\x84\x9e.txt"},
      {"a\xc2\x85" "b\xc2\x9f.txt", "a_b_.txt"},              // C1 controls
      {"a\xc2\xa0" "b.txt", "a\xc2\xa0" "b.txt"},             // no-break space stays
      {"bad\xff\xe9.txt", "bad__.txt"},                         // not UTF-8
      {"cut\xc3", "cut_"},                                       // a sequence cut short
      {"over\xc0\xaf.txt", "over__.txt"},                       // an overlong "/"
      {"sur\xed\xa0\x80.txt", "sur_.txt"},                     // a surrogate's encoding
      {"\xc3\x89T\xc3\x89. ", "\xc3\x89T\xc3\x89"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Portable(in), out);
  }
}

TEST(Utf8Lengths, PrefixesEndAtCharacterBoundaries) {
  const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e";  // a é € 𝄞
  const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10};
  for (size_t max = 0; max <= s.size(); ++max) EXPECT_EQ(Utf8PrefixLength(s, max), expected[max]) << max;
  EXPECT_EQ(Utf8CharacterCount(s), 4u);
  EXPECT_EQ(Utf8CharacterCount("\xff\xfe"), 2u);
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

// Upper case of Latin-1 and beyond, as a Windows folder compares names (a test fold).
bool FoldAccents(std::string_view name, char* out, size_t capacity, size_t* length) {
  std::string folded(name);
  for (size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] >= 'A' && folded[i] <= 'Z') folded[i] = static_cast<char>(folded[i] - 'A' + 'a');
    if (folded[i] == '\xc3' && i + 1 < folded.size() && static_cast<uint8_t>(folded[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(folded[i + 1]) <= 0x9e) {
      folded[i + 1] = static_cast<char>(folded[i + 1] + 0x20);
    }
  }
  if (folded.size() > capacity) return false;
  folded.copy(out, folded.size());
  *length = folded.size();
  return true;
}

TEST(ClaimedNames, UnicodeNamesClashByTheFoldAndShortenByCharacters) {
  ClaimedNames names(FoldAccents);
  EXPECT_EQ(Claim(names, "\xc3\xa9t\xc3\xa9.txt"), "\xc3\xa9t\xc3\xa9.txt");
  EXPECT_EQ(Claim(names, "\xc3\x89T\xc3\x89.txt"), "\xc3\x89T\xc3\x89 (2).txt");
  // The stem gives up whole characters, within the bytes and the characters allowed.
  std::string name = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt";  // 8 characters, 12 bytes
  EXPECT_EQ(Claim(names, name, 12), name);
  size_t length = name.size();
  name.resize(64);
  ASSERT_EQ(names.Claim(name.data(), &length, 14, 10), kStatusOk);
  EXPECT_EQ(name.substr(0, length), "\xc3\xa9\xc3\xa9 (2).txt");  // not 3 bytes of é é é
  // Without a fold, only ASCII case folds.
  ClaimedNames ascii;
  EXPECT_EQ(Claim(ascii, "\xc3\xa9.txt"), "\xc3\xa9.txt");
  EXPECT_EQ(Claim(ascii, "\xc3\x89.TXT"), "\xc3\x89.TXT");
}

TEST(ClaimedNames, ThousandsOfOneNameStayDistinct) {
  ClaimedNames names;
  for (int i = 0; i < 5000; ++i) Claim(names, "part.bin");
  EXPECT_EQ(names.count(), 5000u);
  EXPECT_EQ(Claim(names, "part.bin"), "part (5001).bin");
}

}  // namespace
}  // namespace korvalin
