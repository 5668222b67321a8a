/*
 * Checks the decoding of HPRIM laboratory packets, both step by step and as a whole. A packet is a
 * fixed header followed by a body that is unmasked with a key, expanded from its runs, cut at its
 * end and then converted according to the header's ASCII mode. Small helpers run one step alone on
 * strings, while the fixture decodes complete packets under a fixed clock, because the report's
 * header section contains the current date and time. Bodies written out by hand stand beside the
 * round trips through the packer, which would not notice an error shared by packer and decoder.
 */
#include "lab/hprim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fixed_clock.h"
#include "tools/hprim_packer.h"

namespace korvalin {
namespace {

using tools::HprimPacketSpec;

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// An empty buffer is answered without asking for its data, as there may be no block behind it.
std::string S(const HprimBuffer& b) {
  return b.size() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

using testing::LocalTime;

// Must agree with the time given to the fixture's clock_.
const char kHead2007[] = "Date = 04/03/2007\nHeure = 05:06:07\n";

class HprimTest : public ::testing::Test {
 protected:
  // The date and time lines of a report come from this clock, so whole reports can be compared
  // byte for byte.
  testing::FixedClock clock_{LocalTime(2007, 3, 4, 5, 6, 7)};

  // Decode copies the packet into a heap block of exactly its size, so that the sanitizer build
  // catches any read past it.
  static Status Decode(const std::string& packet, const std::string& key, HprimReport* report) {
    std::vector<uint8_t> exact(packet.begin(), packet.end());
    std::vector<uint8_t> keyBytes(key.begin(), key.end());
    return DecodeHprim(exact.data(), exact.size(), keyBytes.data(), keyBytes.size(), report);
  }
  // TextOf is the part of a report after its header section.
  static std::string TextOf(const HprimReport& report) {
    // The marker is nine bytes long, its two newlines included, and the text starts right after
    // it. Without a marker the test fails and the whole report is returned, which keeps substr
    // away from npos.
    const std::string all = S(report.text);
    const size_t at = all.find("\n[Texte]\n");
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? all : all.substr(at + 9);
  }
};

// Runs only the unmasking, the expansion and the cutting of the end. There is no header and no
// character conversion, so bytes come out as they were packed.
std::string Expand(const std::string& body, const std::string& key = "") {
  std::vector<uint8_t> exact(body.begin(), body.end());
  std::vector<uint8_t> keyBytes(key.begin(), key.end());
  HprimBuffer text;
  EXPECT_EQ(ExpandHprimBody(exact.data(), exact.size(), keyBytes.data(), keyBytes.size(), &text), 0);
  return S(text);
}

// The conversion works in place: n goes in as the length and comes back as the new one, and the
// string is then cut to it. The text is taken by value because it is overwritten.
std::string Convert(std::string text, int32_t mode) {
  size_t n = text.size();
  ConvertHprimText(reinterpret_cast<uint8_t*>(text.data()), &n, mode);
  text.resize(n);
  return text;
}

TEST_F(HprimTest, HeaderOnlyPacketGivesTheWholeHeaderSection) {
  HprimPacketSpec wanted;
  wanted.emetteur = "LABO";
  wanted.cabinet = "Cabinet Dupont";
  wanted.medecin = "Dr Martin";
  wanted.mode = "01";
  // 255 bytes is the shortest packet accepted. Neither length leaves any text after the [Texte]
  // line.
  for (size_t length : {size_t{255}, size_t{256}}) {
    SCOPED_TRACE(length);
    const std::string packet = tools::HprimPacketHeader(wanted).substr(0, length);
    HprimReport report;
    ASSERT_EQ(Decode(packet, "key", &report), 0);
    // The literal is split after \x8E because a hexadecimal escape runs on as long as hex digits
    // follow, and the d, e and c of "decin" are such digits. The mode field "01" is printed as the
    // number 1.
    EXPECT_EQ(S(report.text),
              "[En-t\x90te]\nEmetteur = LABO\nCabinet = Cabinet Dupont\nM\x8E"
              "decin = Dr Martin\nASCII = 1\nDate = 04/03/2007\nHeure = 05:06:07\n\n[Texte]\n");
    EXPECT_STREQ(report.laboratory, "LABO");
    EXPECT_STREQ(report.recipient, "Dr Martin");
  }
}

TEST_F(HprimTest, DateAndTimeLines) {
  struct Case {
    int64_t when;
    const char* lines;
  } cases[] = {
      {LocalTime(2007, 3, 4, 5, 6, 7), kHead2007},
      {LocalTime(2026, 12, 22, 14, 36, 59), "Date = 22/12/2026\nHeure = 14:36:59\n"},
      {LocalTime(2031, 10, 10, 0, 0, 0), "Date = 10/10/2031\nHeure = 00:00:00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // This clock takes over from the fixture's for one round of the loop.
    testing::FixedClock clock(c.when);
    HprimReport report;
    ASSERT_EQ(Decode(tools::HprimPacketHeader({}), "", &report), 0);
    // Searching for the neighbouring lines as well fixes the place of date and time: after ASCII
    // and just before the blank line and [Texte]. A default packet has mode 0.
    EXPECT_NE(S(report.text).find(std::string("\nASCII = 0\n") + c.lines + "\n[Texte]\n"),
              std::string::npos)
        << S(report.text);
  }
}

TEST_F(HprimTest, ShortPacketAssignsNothing) {
  const std::string header = tools::HprimPacketHeader({});
  for (size_t length : {size_t{0}, size_t{1}, size_t{124}, size_t{254}}) {
    SCOPED_TRACE(length);
    HprimReport report;
    // All three outputs start with old values, so a refusal that clears or half fills one of them
    // is caught.
    ASSERT_TRUE(report.text.Append("old", 3));
    std::strcpy(report.laboratory, "old labo");
    std::strcpy(report.recipient, "old physician");
    EXPECT_EQ(Decode(header.substr(0, length), "", &report), -1);
    EXPECT_EQ(S(report.text), "old");
    EXPECT_STREQ(report.laboratory, "old labo");
    EXPECT_STREQ(report.recipient, "old physician");
  }
}

TEST_F(HprimTest, MaskingKnownAnswer) {
  // Byte i is combined with key byte i mod 2; the key ends at its first NUL.
  const std::string body = {'h' ^ 'k', 'i' ^ 'e', '!' ^ 'k', 'Z' ^ 'e'};
  // The body holds four bytes but the text only three: the last byte of an expansion, here Z, is
  // dropped.
  EXPECT_EQ(Expand(body, "ke"), "hi!");
  EXPECT_EQ(Expand(body, std::string("ke\0xy", 5)), "hi!");
  // An empty key, or one that starts with NUL, leaves the body as it is.
  EXPECT_EQ(Expand("plain!", ""), "plain");
  EXPECT_EQ(Expand("plain!", std::string("\0k", 2)), "plain");
  // The run marker is recognised after unmasking, not before.
  EXPECT_EQ(Expand({'\x02' ^ 'k', 'A' ^ 'e', '\x03' ^ 'k', 'Z' ^ 'e'}, "ke"), "AAA");
  // Without masking, the leading \x02 is turned into 'i' by the key byte 'k' (0x02 ^ 0x6B = 0x69).
  // It no longer starts a run, and the three bytes come out one by one.
  EXPECT_EQ(Expand("\x02" "A\x03Z", "ke"), std::string({'\x02' ^ 'k', 'A' ^ 'e', '\x03' ^ 'k'}));
}

TEST_F(HprimTest, MaskingWithKeysOfManyLengths) {
  std::string report;
  for (int i = 0; i < 40; ++i) report += "Glycemie " + std::to_string(i) + " ....... 1,05 g/l\r";
  std::string longKey;
  // The key bytes run from '!' to 'z', so none is NUL, which would end the key early.
  for (int i = 0; i < 150; ++i) longKey += static_cast<char>('!' + (i * 7) % 90);
  struct Case {
    size_t keyLength;
  } cases[] = {{1}, {7}, {99}, {100}, {150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyLength);
    const std::string key = longKey.substr(0, c.keyLength);
    HprimPacketSpec wanted;
    // Mode 4 leaves characters and line breaks alone, and the report has no blanks before its
    // breaks, so the decoded text must equal the report exactly.
    wanted.mode = "04";
    wanted.key = key.substr(0, 99);  // a receiver uses no more of a key
    const std::string packet = tools::MakeHprimPacket(wanted, report);
    HprimReport decoded;
    ASSERT_EQ(Decode(packet, key, &decoded), 0);
    EXPECT_EQ(TextOf(decoded), report);
    // Key bytes past the 99th play no part; every byte before them does.
    std::string other = key;
    // Index 99 is the 100th byte, the first one that is ignored; only the keys of 100 and 150
    // bytes have it.
    if (other.size() > 99) {
      other[99] ^= 0x55;
      HprimReport same;
      ASSERT_EQ(Decode(packet, other, &same), 0);
      EXPECT_EQ(TextOf(same), report);
    }
    other = key;
    // Changes the last byte that still counts: index 6 for a key of 7 bytes, index 98 for keys of
    // 99 bytes or more.
    other[other.size() < 99 ? other.size() - 1 : 98] ^= 0x55;
    HprimReport wrong;
    ASSERT_EQ(Decode(packet, other, &wrong), 0) << "a wrong key is not detected";
    EXPECT_NE(TextOf(wrong), report);
  }
}

TEST_F(HprimTest, RunsLastByteAndFirstNul) {
  // A run is \x02, a byte and a count, so \x02 A \x05 gives five A. \x02 followed by zero is a
  // pair that adds nothing: a, \x02, \x00, b, Z expands to abZ and gives ab. The last byte is
  // dropped before the text is cut at its first NUL: abc plus NUL gives abc, where the other order
  // would give ab. Bodies that contain NUL need an explicit length.
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {std::string("a\x02\x00" "bZ", 5), "ab"},
      {"\x02" "A\x05Z", "AAAAA"},
      {std::string("x\x02" "A\x00yZ", 6), "xy"},
      {"\x02\x02\x03Z", "\x02\x02\x02"},
      {"\x02\xFF\xFF", std::string(254, '\xFF')},
      {"\x02" "A\x03", "AA"},
      // A marker cut off by the end of the body yields nothing.
      {"ab\x02", "a"},
      {"ab\x02" "A", "a"},
      {std::string("ab\x02\x00", 4), "a"},
      // The last byte of the expansion is dropped; the text ends at its first NUL.
      {"abc", "ab"},
      {"a", ""},
      {"", ""},
      {std::string("ab\0cd", 5), "ab"},
      {std::string("abc\0", 4), "abc"},
      {std::string("\0abc", 4), ""},
      {std::string("\x02" "A\x02\0Z", 5), "AA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.body));
    EXPECT_EQ(Expand(c.body), c.text);
  }
}

TEST_F(HprimTest, LongExpansion) {
  // 20,000 runs of 255 bytes: about 5 MB from 60 KB, with the closing byte dropped.
  std::string body;
  // \xFF is the largest count, 255, so three bytes of body become 255 bytes of text.
  for (int i = 0; i < 20000; ++i) body += std::string("\x02") + static_cast<char>('A' + i % 26) + '\xFF';
  // Z is there to be the dropped byte, which leaves the last run whole.
  body += 'Z';
  const std::string text = Expand(body);
  ASSERT_EQ(text.size(), 20000u * 255u);
  EXPECT_EQ(text[0], 'A');
  // Index 255 is the first byte of the second run, so a run that is one byte short or long shows
  // here.
  EXPECT_EQ(text[255], 'B');
  EXPECT_EQ(text.back(), static_cast<char>('A' + 19999 % 26));
}

TEST_F(HprimTest, PackerRoundTrip) {
  // The report contains the marker byte itself, which has to be packed as a run to survive, and
  // 600 blanks, more than one count can hold.
  std::string report = "aaaa\x02\x02\x02" + std::string(600, ' ') + "b" + std::string(3, 'c') + "\r\n";
  for (size_t minRun : {size_t{1}, size_t{4}, size_t{255}}) {
    SCOPED_TRACE(minRun);
    // Equality also shows that the packer adds a closing byte, since the expansion would otherwise
    // lose the report's final newline.
    EXPECT_EQ(Expand(tools::RunPackHprim(report, minRun)), report);
  }
  // The 600 blanks fit in three runs (255 + 255 + 90), which is nine bytes.
  EXPECT_LT(tools::RunPackHprim(report).size(), 30u);
}

TEST_F(HprimTest, NamesLoseTrailingBlanks) {
  // Only blanks after the last other character go; leading and inner ones stay. A field of 40
  // blanks has no such character and is kept whole. A NUL ends the name, and a field filled with
  // 40 letters keeps them all.
  struct Case {
    std::string field;
    std::string name;
  } cases[] = {
      {"ABCD" + std::string(36, ' '), "ABCD"},
      {"X" + std::string(39, ' '), "X"},
      {std::string(40, ' '), std::string(40, ' ')},
      {std::string(40, 'L'), std::string(40, 'L')},
      {"  A B  ", "  A B"},
      {std::string("LAB\0XYZ", 7), "LAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.field));
    HprimPacketSpec wanted;
    wanted.emetteur = c.field;
    wanted.cabinet = c.field;
    wanted.medecin = "Dr X";
    HprimHeader header;
    const std::string packet = tools::HprimPacketHeader(wanted);
    ASSERT_EQ(ReadHprimHeader(U(packet), packet.size(), &header), 0);
    EXPECT_EQ(std::string(header.emetteur), c.name);
    EXPECT_EQ(std::string(header.cabinet), c.name);
  }
}

TEST_F(HprimTest, PhysicianNameKeepsOnlyPlainBytes) {
  // Letters, digits, blank, underscore, hyphen and full stop stay; each other byte becomes one
  // question mark. A NUL inside the name is replaced as well, so "Dr\0X" gives "Dr?X", whereas in
  // the other two names it ends the text.
  struct Case {
    std::string field;
    std::string name;
  } cases[] = {
      {"Dr M\xFCller", "Dr M?ller"},
      {"J.-P. Dupont_2", "J.-P. Dupont_2"},
      {"a/b,c'\x7F\x80", "a?b?c???"},
      {std::string("Dr\0X", 4), "Dr?X"},
      {std::string(40, ' '), std::string(40, ' ')},
      {"Z" + std::string(39, ' '), "Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.field));
    HprimPacketSpec wanted;
    wanted.medecin = c.field;
    HprimReport report;
    ASSERT_EQ(Decode(tools::HprimPacketHeader(wanted), "", &report), 0);
    EXPECT_EQ(std::string(report.recipient), c.name);
    // The cleaned name appears in the header section too, not just in recipient.
    EXPECT_NE(S(report.text).find("\nM\x8E" "decin = " + c.name + "\nASCII = "), std::string::npos);
  }
}

TEST_F(HprimTest, AsciiModeParsing) {
  // Leading blanks are skipped, one sign is accepted, and digits are read up to the first other
  // byte, so "7x" is 7. Without a digit the result is 0, as for " -" and "x1".
  struct Case {
    const char* field;
    int32_t mode;
  } cases[] = {
      {"01", 1}, {" 4", 4}, {"4 ", 4}, {"-1", -1}, {"+3", 3}, {"  ", 0}, {"ab", 0},
      {"- ", 0}, {"7x", 7}, {"-0", 0}, {"99", 99}, {" -", 0}, {"x1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ParseHprimNumber(reinterpret_cast<const uint8_t*>(c.field), 2), c.mode);
  }
  HprimPacketSpec wanted;
  wanted.mode = "-1";
  HprimReport report;
  ASSERT_EQ(Decode(tools::HprimPacketHeader(wanted), "", &report), 0);
  EXPECT_NE(S(report.text).find("\nASCII = -1\n"), std::string::npos);
}

TEST_F(HprimTest, EightBitTable) {
  // The bytes stand in pairs. In the first thirteen both go to the same output byte, as \x82 and
  // \xE9 both become \x8E; the last two, \xB4 and \xFC, go to different ones. Each byte is
  // replaced by one byte, so the table itself never changes the length.
  const std::string in =
      "\x82\xE9\x85\xE0\x86\xE2\x87\xE7\x88\xEA\x89\xEB\x8A\xE8\x8C\xEE\x93\xF4\x96\xFB\x97\xF9"
      "\xA7\xBA\xA9\xEF\xB4\xFC";
  const std::string out =
      "\x8E\x8E\x88\x88\x89\x89\x8D\x8D\x90\x90\x91\x91\x8F\x8F\x94\x94\x99\x99\x9F\x9F\x9D\x9D"
      "\xA1\xA1\x95\x95\xD5\x7C";
  const std::string untouched = "\x80\x81\x83\xC0\xFF" "AZ@[\\]{|}#~";
  for (int32_t mode : {0, 2, 3}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Convert(in, mode), out);
    EXPECT_EQ(Convert(untouched, mode), untouched);
    // A newline is removed only directly after a carriage return; a lone \r or \n stays. In
    // d\r\r\n both carriage returns remain.
    EXPECT_EQ(Convert("a\r\nb\rc\nd\r\r\n", mode), "a\rb\rc\nd\r\r");
  }
}

TEST_F(HprimTest, SevenBitTableAndLabBlocks) {
  // In mode 1 the ASCII signs are converted, while bytes such as \xE9 and \x82, which the other
  // table would change, pass through.
  EXPECT_EQ(Convert("@{}\\[]|#~\xE9\x82", 1), "\x88\x8E\x8F\x8D\xA1\xA4\x9D#~\xE9\x82");
  EXPECT_EQ(Convert("a\r\nb\rc\n", 1), "a\rb\rc\n");
  // Between the LAB and FIN markers | is kept, while @ is still converted and line breaks are
  // still shortened. Outside the block | becomes \x9D, before it and after it.
  EXPECT_EQ(Convert("a|b\r\n****LAB****\r\n|x@|\r\n****FIN****\r\n|", 1),
            "a\x9D" "b\r****LAB****\r|x\x88|\r****FIN****\r\x9D");
  // A marker counts only where twelve bytes remain from its first byte.
  EXPECT_EQ(Convert("****LAB****|", 1), "****LAB****|");
  // Markers are looked for at every position, also inside one another.
  EXPECT_EQ(Convert("****LAB****FIN****|", 1), "****LAB****FIN****\x9D");
  // Only mode 1 knows lab blocks.
  EXPECT_EQ(Convert("****LAB****\xFC", 0), "****LAB****|");
}

TEST_F(HprimTest, OtherModesOnlyLoseBlanksBeforeBreaks) {
  for (int32_t mode : {4, 10, 99, -1, -9, 0x10004}) {
    SCOPED_TRACE(mode);
    // Blanks go before \r\n and before \n, but those at the end of the text stay because no break
    // follows them. The breaks keep both their bytes, unlike in modes 0 to 3.
    EXPECT_EQ(Convert("a  \r\nb\x82|{  \n@\xE9  ", mode), "a\r\nb\x82|{\n@\xE9  ");
  }
  // The low 16 bits choose: 0x10001 is mode 1.
  EXPECT_EQ(Convert("{", 0x10001), "\x8E");
}

TEST_F(HprimTest, BlanksBeforeBreaksRemovedInEveryMode) {
  struct Case {
    int32_t mode;
    const char* out;
  } cases[] = {
      {0, "x\ry\nz  w  "}, {1, "x\ry\nz  w  "}, {2, "x\ry\nz  w  "},
      {3, "x\ry\nz  w  "}, {4, "x\r\ny\nz  w  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(Convert("x   \r\ny \nz  w  ", c.mode), c.out);
    // A line of blanks alone shrinks to its break. \n followed by \r is not a pair, so both
    // remain.
    EXPECT_EQ(Convert("   \n \r", c.mode), "\n\r");
  }
}

TEST_F(HprimTest, FullReportFromALaboratoryPacket) {
  HprimPacketSpec wanted;
  wanted.emetteur = "Laboratoire Central";
  wanted.cabinet = "Cabinet des Tilleuls";
  // \xE8 is outside the plain bytes allowed in the physician's name and turns into a question
  // mark, although the same byte in the report text would be converted.
  wanted.medecin = "Dr Lef\xE8vre";
  wanted.mode = "00";
  wanted.key = "s3cret-hprim";
  const std::string report =
      "R\xE9sultats du 21/12   \r\n" + std::string(30, '-') + "\r\nH\x82moglobine  13,5 g/dl\r\n";
  HprimReport decoded;
  ASSERT_EQ(Decode(tools::MakeHprimPacket(wanted, report), wanted.key, &decoded), 0);
  // The header lines end in \n and the report lines in \r. The two accented bytes \xE9 and \x82 of
  // the report both come out as \x8E, and the three blanks before the first break are gone.
  EXPECT_EQ(S(decoded.text),
            std::string("[En-t\x90te]\nEmetteur = Laboratoire Central\nCabinet = Cabinet des Tilleuls\n"
                        "M\x8E" "decin = Dr Lef?vre\nASCII = 0\n") +
                kHead2007 + "\n[Texte]\nR\x8Esultats du 21/12\r" + std::string(30, '-') +
                "\rH\x8Emoglobine  13,5 g/dl\r");
  EXPECT_STREQ(decoded.laboratory, "Laboratoire Central");
  EXPECT_STREQ(decoded.recipient, "Dr Lef?vre");
}

TEST_F(HprimTest, AnyPacketGivesAReportWithoutNul) {
  // Garbage from a wrong key or a damaged packet still gives a report, never a read past the
  // packet (the sanitizer build checks every byte read) and never a NUL in resultat.
  std::mt19937 random(6);
  // The generator has a fixed seed, so a failing round can be repeated by its traced number.
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 255 to 654, never below the minimum, so every packet must be accepted with
    // status 0.
    std::string packet(255 + random() % 400, '\0');
    for (char& c : packet) c = static_cast<char>(random() % 4 == 0 ? 2 : random());
    if (round % 3 == 0) packet.replace(120, 2, std::to_string(round % 5) + "0");
    // Key lengths run from 0 to 119, which covers the empty key and keys longer than the 99 bytes
    // used.
    std::string key(random() % 120, '\0');
    for (char& c : key) c = static_cast<char>(random());
    SCOPED_TRACE(round);
    HprimReport report;
    ASSERT_EQ(Decode(packet, key, &report), 0);
    const std::string all = S(report.text);
    EXPECT_EQ(all.find('\0'), std::string::npos);
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // report.
    EXPECT_EQ(all.rfind("[En-t\x90te]\nEmetteur = ", 0), 0u);
    EXPECT_LE(std::strlen(report.laboratory), 40u);
    // The question mark is in the list because it replaces the bytes that are not allowed.
    EXPECT_EQ(std::string(report.recipient).find_first_not_of(
                  "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_ -.?"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace korvalin
