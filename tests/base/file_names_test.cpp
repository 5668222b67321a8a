#include "base/file_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>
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

// What Windows refuses, what a code page best-fits to it or to '.', and what shows a name other
// than the one it is: each becomes one '_', and the rest of the name and its extension stay.
TEST(PortableFileName, NoCharacterThatAHostReadsAsAnotherName) {
  const std::pair<std::string, std::string> cases[] = {
      {"a*b?c\"d<e>f|g.pdf", "a_b_c_d_e_f_g.pdf"},                     // refused by Windows
      {"a\\b/c:d.pdf", "a_b_c_d.pdf"},                                 // separators, if any are left
      {"\xef\xbc\x8e\xef\xbc\x8e", "__"},                              // fullwidth ".."
      {"..\xef\xbc\xbc..\xef\xbc\xbc" "evil.bat", ".._.._evil.bat"},  // ..＼..＼evil.bat
      {"a\xef\xbc\x8f" "b.pdf", "a_b.pdf"},                           // fullwidth solidus
      {"r\xef\xbc\x9a" "ads.pdf", "r_ads.pdf"},                       // fullwidth colon
      {"x\xe2\x88\x95y.pdf", "x_y.pdf"},                              // U+2215 division slash
      {"1\xe2\x81\x84" "2.pdf", "1_2.pdf"},                           // U+2044 fraction slash
      {"a\xe2\x88\xb6" "b\xe2\x88\x96" "c.txt", "a_b_c.txt"},         // U+2236 ratio, U+2216 set minus
      {"q\xef\xbc\x9f\xef\xbc\x8a\xef\xbc\x9c\xef\xbc\x9e\xef\xbd\x9c\xef\xbc\x82.txt", "q______.txt"},
      {"s\xef\xb9\x92\xef\xb9\x95\xef\xb9\xa8.txt", "s___.txt"},     // small forms of . : and the backslash
      {"report\xef\xbc\x8e", "report_"},                               // not a trailing dot once replaced
      {"invoice\xe2\x80\xae" "fdp.exe", "invoice_fdp.exe"},           // U+202E right-to-left override
      {"a\xe2\x81\xa6" "b\xe2\x81\xa7" "c\xe2\x81\xa8" "d\xe2\x81\xa9.txt", "a_b_c_d_.txt"},  // isolates
      {"zero\xe2\x80\x8bwidth\xe2\x80\x8e.txt", "zero_width_.txt"},   // U+200B, U+200E
      {"\xef\xbb\xbf" "bom.txt", "_bom.txt"},                          // U+FEFF
      {"soft\xc2\xad" "hyphen.txt", "soft_hyphen.txt"},                // U+00AD is a format character
      {"tag\xf3\xa0\x80\x81.txt", "tag_.txt"},                         // U+E0001 language tag
      // Letters, quotation marks and symbols that Windows-1252 holds stay.
      {"\xc2\xab" "compte rendu\xc2\xbb \xe2\x80\x9c" "bilan\xe2\x80\x9d \xe2\x82\xac.pdf",
       "\xc2\xab" "compte rendu\xc2\xbb \xe2\x80\x9c" "bilan\xe2\x80\x9d \xe2\x82\xac.pdf"},
      {"\xe8\xb3\x87\xe6\x96\x99\xe3\x80\x81.pdf", "\xe8\xb3\x87\xe6\x96\x99\xe3\x80\x81.pdf"},  // 資料、
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Portable(in), out);
  }
}

// Windows reserves COM and LPT with a superscript one, two or three as it does with the digits.
TEST(PortableFileName, SuperscriptDigitsNameDevicesToo) {
  const std::pair<std::string, std::string> cases[] = {
      {"COM\xc2\xb9", "_COM\xc2\xb9"},
      {"lpt\xc2\xb2.txt", "_lpt\xc2\xb2.txt"},
      {"Com\xc2\xb3 .log", "_Com\xc2\xb3 .log"},
      {"LPT\xc2\xb9.tar.gz", "_LPT\xc2\xb9.tar.gz"},
      {"COM\xe2\x81\xb4", "COM\xe2\x81\xb4"},          // superscript four: no device
      {"COM\xc2\xb9x.txt", "COM\xc2\xb9x.txt"},
      {"CON\xc2\xb9", "CON\xc2\xb9"},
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

// Long names that differ only in their last bytes all number to one cut stem: each still gets
// the smallest number free, and no two get the same name.
TEST(ClaimedNames, LookAlikeLongNamesNumberToOneStem) {
  ClaimedNames names;
  const std::string stem(246, 'x');
  std::vector<std::string> given;
  for (int i = 0; i < 300; ++i) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04d", i);
    const std::string name = stem + tail;  // 250 bytes, the room
    EXPECT_EQ(Claim(names, name, 250), name);
    given.push_back(Claim(names, name, 250));
  }
  // The stem gives up what the number needs: 246 bytes before " (k)" of one digit, 245 before
  // two, 244 before three.
  EXPECT_EQ(given[0], stem + " (2)");
  EXPECT_EQ(given[7], stem + " (9)");
  EXPECT_EQ(given[8], stem.substr(0, 245) + " (10)");
  EXPECT_EQ(given[97], stem.substr(0, 245) + " (99)");
  EXPECT_EQ(given[98], stem.substr(0, 244) + " (100)");
  EXPECT_EQ(given[299], stem.substr(0, 244) + " (301)");
  std::sort(given.begin(), given.end());
  EXPECT_EQ(std::adjacent_find(given.begin(), given.end()), given.end());
  EXPECT_EQ(names.count(), 600u);
}

// A number some name of the call already holds is passed over, also after the numbering began.
TEST(ClaimedNames, NumbersHeldByOtherNamesArePassedOver) {
  ClaimedNames names;
  EXPECT_EQ(Claim(names, "doc (2).txt"), "doc (2).txt");
  EXPECT_EQ(Claim(names, "doc.txt"), "doc.txt");
  EXPECT_EQ(Claim(names, "doc.txt"), "doc (3).txt");
  EXPECT_EQ(Claim(names, "doc (4).txt"), "doc (4).txt");
  EXPECT_EQ(Claim(names, "DOC.TXT"), "DOC (5).TXT");
  EXPECT_EQ(Claim(names, "doc (3).txt"), "doc (3) (2).txt");
}

// A name the folder already holds under another name (a short name, as NameTaken tells) is
// numbered as a claimed one is, and so is each number it holds.
TEST(ClaimedNames, NamesTheFolderTakesAreNumbered) {
  struct Folder {
    std::vector<std::string> asked;
  } folder;
  const NameTaken taken{[](void* context, const char* name, size_t length) {
                          auto* f = static_cast<Folder*>(context);
                          const std::string n(name, length);
                          f->asked.push_back(n);
                          return n == "COMP~1.PDF" || n == "COMP~1 (2).PDF";
                        },
                        &folder};
  ClaimedNames names;
  const auto claim = [&](std::string name) {
    size_t length = name.size();
    name.resize(255);
    EXPECT_EQ(names.Claim(name.data(), &length, 255, SIZE_MAX, &taken), kStatusOk);
    return name.substr(0, length);
  };
  EXPECT_EQ(claim("compte-rendu.pdf"), "compte-rendu.pdf");
  EXPECT_EQ(claim("COMP~1.PDF"), "COMP~1 (3).PDF");
  EXPECT_EQ(folder.asked, (std::vector<std::string>{"compte-rendu.pdf", "COMP~1.PDF", "COMP~1 (2).PDF",
                                                    "COMP~1 (3).PDF"}));
  EXPECT_EQ(claim("comp~1 (3).pdf"), "comp~1 (3) (2).pdf");  // claimed by this call
}

TEST(ClaimedNames, ThousandsOfOneNameStayDistinct) {
  ClaimedNames names;
  for (int i = 0; i < 5000; ++i) Claim(names, "part.bin");
  EXPECT_EQ(names.count(), 5000u);
  EXPECT_EQ(Claim(names, "part.bin"), "part (5001).bin");
}

}  // namespace
}  // namespace korvalin
