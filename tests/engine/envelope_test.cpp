/*
 * Checks the message envelope's helpers on small inputs: the destinations block and its split from
 * the body, the conversions between Windows and Mac text, hexadecimal fields, searches, record
 * cursors and the naming of key files. The fixture gives a test its own envelope and, once the
 * test body has ended, demands that bytes_in_use is back at zero. So a buffer taken through env_
 * must go back through Free or through an EnvelopeBuffer that leaves scope with the test. The
 * large-buffer test makes further envelopes of its own, because the reuse it looks for happens
 * between one envelope and the next.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "engine/envelope.h"
#include "engine/key_format.h"
#include "engine/owned.h"
#include "platform/path.h"
#include "tests/support/fixed_clock.h"

namespace korvalin {
namespace {

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(env_.Init(0), 0); }
  // GoogleTest calls this after the test body has returned, so EnvelopeBuffer and Attached locals
  // are already destroyed when the count is read. A raw pointer from Own or Alloc that was not
  // given to Free shows up here.
  void TearDown() override { EXPECT_EQ(env_.bytes_in_use(), 0u) << "a buffer was not freed"; }
  // Copies |s| into a buffer made by the envelope.
  uint8_t* Own(const std::string& s) {
    // The new buffer counts s.size() bytes in bytes_in_use until the test hands it to env_.Free.
    uint8_t* p = env_.Alloc(s.size());
    std::memcpy(p, s.data(), s.size());
    return p;
  }
  MessageEnvelope env_;
};

TEST_F(EnvelopeTest, PlainMessageLayout) {
  const std::string body = "Bonjour";
  EnvelopeBuffer built(&env_);
  ASSERT_EQ(env_.BuildDestinations(U(body.data()), body.size(), built.out_data(), built.out_size(),
                                   "a", "", "c"), 0);
  EXPECT_EQ(Bytes(built.data(), built.size()), "Bonjour#DESTBEGIN#a,,c#DESTEND#");
  // 7 bytes of body, 11 of #DESTBEGIN#, 4 of "a,,c" and 9 of #DESTEND# make 31. An empty field
  // keeps its comma, so the other fields stay in their places.
  EXPECT_EQ(built.size(), 31u);

  // The parameter text follows the end marker directly, with no separator of its own.
  EnvelopeBuffer withParam(&env_);
  ASSERT_EQ(env_.BuildDestinations(U(body.data()), body.size(), withParam.out_data(),
                                   withParam.out_size(), "a", "", "c", "P=1"), 0);
  EXPECT_EQ(Bytes(withParam.data(), withParam.size()), "Bonjour#DESTBEGIN#a,,c#DESTEND#P=1");

  // BodyLength gives an offset into the same buffer and copies nothing: the body is what lies
  // before it, the tail is the rest, starting with the marker itself.
  const size_t bodyLength = env_.BodyLength(built.data(), built.size());
  EXPECT_EQ(Bytes(built.data(), bodyLength), "Bonjour");
  EXPECT_EQ(Bytes(built.data() + bodyLength, built.size() - bodyLength), "#DESTBEGIN#a,,c#DESTEND#");
}

// The first marker decides. In the first case the body is the 2 bytes "ab", and the second marker
// stays in the tail as plain text. Without a marker the body length is the whole length, which
// leaves an empty tail.
TEST_F(EnvelopeTest, SplitCutsAtTheFirstMarker) {
  struct Case {
    const char* text;
    const char* body;
    const char* tail;
  } cases[] = {
      {"ab#DESTBEGIN#x#DESTBEGIN#y,,#DESTEND#", "ab", "#DESTBEGIN#x#DESTBEGIN#y,,#DESTEND#"},
      {"no marker here", "no marker here", ""},
      {"#DESTBEGIN#,,#DESTEND#", "", "#DESTBEGIN#,,#DESTEND#"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t n = std::strlen(c.text);
    const size_t body = env_.BodyLength(U(c.text), n);
    EXPECT_EQ(std::string(c.text, body), c.body);
    EXPECT_EQ(std::string(c.text + body, n - body), c.tail);
  }
}

// Takes a text to the Mac form and back in one buffer. The third column differs from the first
// where the conversion loses something, so it is the expected result of the return trip and not a
// copy of the input.
TEST_F(EnvelopeTest, WinToMacAndBack) {
  struct Case {
    std::string windows, mac, back;
  } cases[] = {
      {"\xE9\r\n", "\x8E\r", "\xE9\r\n"},
      {"\xE0\xE2\xE7\xE9\xE8\xEA\xEB\xEE\xEF\xF4\xF9\xFB\xB0\x8C\x9C",
       "\x88\x89\x8D\x8E\x8F\x90\x91\x94\x95\x99\x9D\x9F\xA1\xCE\xCF",
       "\xE0\xE2\xE7\xE9\xE8\xEA\xEB\xEE\xEF\xF4\xF9\xFB\xB0\x8C\x9C"},
      {"l\x92" "acte", "l'acte", "l'acte"},           // no way back for the quotation mark
      {"a\nb\n", "ab", "ab"},                          // lone line feeds are lost
      {"a\rb", "a\rb", "a\r\nb"},                      // a lone CR comes back as CR LF
      {"\x8E", "\x8E", "\xE9"},                        // a Windows byte equal to a Mac code changes
      {"plain ascii", "plain ascii", "plain ascii"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    uint8_t* buffer = Own(c.windows);
    // Both conversions rewrite |length|: "\xE9\r\n" goes from 3 bytes to 2 and back to 3. The
    // comparisons and the final Free therefore use this variable and not the size of the input.
    // The pointer is passed by address too, since growing may need another buffer.
    size_t length = c.windows.size();
    ASSERT_EQ(env_.WinToMac(&buffer, &length), 0);
    EXPECT_EQ(Bytes(buffer, length), c.mac);
    ASSERT_EQ(env_.MacToWin(&buffer, &length), 0);
    EXPECT_EQ(Bytes(buffer, length), c.back);
    env_.Free(&buffer, length);
  }
}

TEST_F(EnvelopeTest, ConversionsKeepOrGrowTheBufferAsNeeded) {
  uint8_t* buffer = Own("sans saut");
  // Remembered to show that a text with nothing to convert stays in the very buffer it came in.
  uint8_t* const original = buffer;
  size_t length = 9;
  ASSERT_EQ(env_.WinToMac(&buffer, &length), 0);
  EXPECT_EQ(buffer, original);
  EXPECT_EQ(length, 9u);

  env_.Free(&buffer, length);
  EXPECT_EQ(buffer, nullptr);
  buffer = Own("1\r2\r3\r");
  length = 6;
  ASSERT_EQ(env_.MacToWin(&buffer, &length), 0);
  // Each of the three carriage returns gains a line feed, so 6 bytes become 9. Code that holds a
  // copy of the old pointer across MacToWin must not rely on it.
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(Bytes(buffer, length), "1\r\n2\r\n3\r\n");
  env_.Free(&buffer, length);
}

TEST_F(EnvelopeTest, HexFields) {
  // Eight digits and a ninth byte that the initialiser sets to zero, which is what lets
  // EXPECT_STREQ read the digits as a C string.
  char text[9] = {};
  char* out = text;
  env_.PutHex8(255, &out);
  EXPECT_EQ(out, text + 8);
  EXPECT_STREQ(text, "000000FF");
  const char* in = text;
  EXPECT_EQ(env_.GetHex8(&in), 255u);
  EXPECT_EQ(in, text + 8);

  // PutHex8 left the cursor after the eighth digit, so it has to go back to the start before the
  // second number is written.
  out = text;
  env_.PutHex8(0xDEADBEEF, &out);
  EXPECT_STREQ(text, "DEADBEEF");
  const char* lower = "000000Fa";  // lower case is no hexadecimal digit here
  // Just the inequality is checked: the test fixes no particular result for a field with a bad
  // digit.
  EXPECT_NE(env_.GetHex8(&lower), 250u);
}

// The text is 26 bytes: "xx", an 11-byte marker at 2, "yy", and the same marker at 15. The first
// search must stop at 2 and the last one at 15.
TEST_F(EnvelopeTest, SearchAndByteOrder) {
  const char* text = "xx#BINASCII1#yy#BINASCII1#";
  const size_t n = std::strlen(text);
  EXPECT_EQ(env_.FindFirst(U(text), n, "#BINASCII1#"), 2);
  EXPECT_EQ(env_.FindLast(U(text), n, "#BINASCII1#"), 15);
  EXPECT_EQ(env_.FindFirst(U(text), n, "#ENDBINASCII1#"), -1);
  // A pattern longer than the text, 4 bytes against 3, is not found, and the search must not read
  // past the third byte to learn that.
  EXPECT_EQ(env_.FindFirst(U(text), 3, "xxx#"), -1);
  // An empty pattern matches at once from either side: at 0 for the first match and at 26, the end
  // of the text, for the last.
  EXPECT_EQ(env_.FindFirst(U(text), n, ""), 0);
  EXPECT_EQ(env_.FindLast(U(text), n, ""), static_cast<int64_t>(n));
  // The match begun at 0 fails on its third letter, so the search has to start afresh and find
  // "abd" at 3.
  EXPECT_EQ(env_.FindFirst(U("abcabd"), 6, "abd"), 3);

  uint8_t bytes[4] = {1, 2, 3, 4};
  // SwapLong depends on the host: on a little-endian machine 1, 2, 3, 4 is reversed, while on a
  // big-endian one the first byte stays where it was.
  env_.SwapLong(bytes);
  if (env_.IsLittleEndian()) {
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[3], 1);
  } else {
    EXPECT_EQ(bytes[0], 1);
  }
}

TEST_F(EnvelopeTest, AllocFillsWithSpacesAndRefusesWhatCannotBeMade) {
  uint8_t* p = env_.Alloc(5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Bytes(p, 5), "     ");
  EXPECT_EQ(env_.bytes_in_use(), 5u);
  env_.Free(&p, 5);
  EXPECT_EQ(p, nullptr);
  // Zero bytes and one byte above the limit both give null, and neither may add to bytes_in_use,
  // which the teardown confirms.
  EXPECT_EQ(env_.Alloc(0), nullptr);
  EXPECT_EQ(env_.Alloc(kMaxBufferSize + 1), nullptr);
  uint8_t* none = nullptr;
  env_.Free(&none, 0);  // freeing nothing is harmless
}

// A large buffer is kept for the next call instead of going back to the system, so what one
// call leaves in it must never reach the next: each use starts with spaces (Alloc) or zeros
// (AllocUnfilled), whether the last use freed it whole or shrank it first.
TEST_F(EnvelopeTest, LargeBufferIsReusedAcrossCallsWithNothingOfItsLastUse) {
  constexpr size_t kLarge = 8u << 20;
  const auto holdsOnly = [](const uint8_t* p, size_t n, uint8_t value) {
    for (size_t i = 0; i < n; ++i) {
      if (p[i] != value) return false;
    }
    return true;
  };
  // Kept as an address to compare with. The block behind it has been freed by the time of the
  // comparisons, so it must not be read through this pointer.
  const uint8_t* first = nullptr;
  {
    // Each block makes its own envelope and ends it before the next one starts, so a block that
    // comes back must have outlived the envelope that first took it.
    MessageEnvelope call;
    uint8_t* p = call.AllocUnfilled(kLarge);
    ASSERT_NE(p, nullptr);
    // 'S' is neither zero nor a space, so a byte left over from this use fails both of the later
    // fill checks.
    std::memset(p, 'S', kLarge);
    first = p;
    call.Free(&p, kLarge);
  }
  {
    MessageEnvelope call;
    uint8_t* p = call.AllocUnfilled(kLarge);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, first) << "the large buffer was not reused";
    EXPECT_TRUE(holdsOnly(p, kLarge, 0)) << "the last call's bytes are still there";
    std::memset(p, 'S', kLarge);
    // After this the envelope counts 1000 bytes, and the Free below is given 1000 as well. The
    // rest of the 8 MiB still holds 'S' from the memset and must be wiped before the next use,
    // which the third block checks.
    p = call.Shrink(p, 1000);
    EXPECT_EQ(call.bytes_in_use(), 1000u);
    EXPECT_TRUE(holdsOnly(p, 1000, 'S'));
    call.Free(&p, 1000);
    EXPECT_EQ(call.bytes_in_use(), 0u);
  }
  {
    MessageEnvelope call;
    uint8_t* p = call.Alloc(kLarge);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, first);
    EXPECT_TRUE(holdsOnly(p, kLarge, ' ')) << "the bytes past a shrunk buffer were not wiped";
    // A much smaller buffer does not take the large block.
    uint8_t* small = call.AllocUnfilled(kLarge / 4);
    ASSERT_NE(small, nullptr);
    // |p| still holds the large block here. The smaller buffer has to end at or before its start,
    // or begin at or after its end.
    EXPECT_TRUE(small + kLarge / 4 <= first || small >= first + kLarge);
    call.Free(&small, kLarge / 4);
    call.Free(&p, kLarge);
  }
}

// Shrink keeps the first bytes wherever they end up; a large saving gives the memory back, a small
// one keeps the block whole (freed whole later), and a larger size changes nothing.
TEST_F(EnvelopeTest, ShrinkKeepsTheFirstBytesAndAccountsForWhatItGivesBack) {
  struct Case {
    size_t held;
    size_t kept;
    size_t inUse;  // bytes_in_use after the Shrink
  } cases[] = {
      {100000, 1000, 1000},        // most of it given back
      {100000, 75000, 75000},      // a quarter exactly
      {100000, 99552, 100000},     // a double block's 448 bytes: not worth a copy
      {3000, 10, 3000},            // below 4 KiB given back: kept whole
      {5000, 5000, 5000},          // no smaller
      {5000, 9000, 5000},          // larger: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " to " + std::to_string(c.kept));
    // The letters repeat with a period of 23, so a copy that began at a wrong offset would differ
    // at once.
    std::string text(c.held, '\0');
    for (size_t i = 0; i < c.held; ++i) text[i] = static_cast<char>('a' + i % 23);
    uint8_t* p = Own(text);
    p = env_.Shrink(p, c.kept);
    ASSERT_NE(p, nullptr);
    // A request above the held size changes nothing, so 5000 asked to become 9000 still has 5000
    // valid bytes to compare.
    const size_t kept = c.kept < c.held ? c.kept : c.held;
    EXPECT_EQ(Bytes(p, kept), text.substr(0, kept));
    EXPECT_EQ(env_.bytes_in_use(), c.inUse);
    // The size passed here can be smaller than what is counted: 3000 shrunk to 10 still counts
    // 3000, and Free with 10 must bring that to zero.
    env_.Free(&p, kept);
    EXPECT_EQ(env_.bytes_in_use(), 0u);
  }
}

TEST_F(EnvelopeTest, RecordCursors) {
  const uint8_t source[4] = {1, 2, 3, 4};
  uint8_t out[4] = {};
  size_t cursor = 1;
  // Starting at 1, three bytes end exactly at the end of the source, which is allowed. One more
  // byte is then refused, and the cursor stays at 4.
  EXPECT_TRUE(env_.GetBytes(source, 4, out, 3, &cursor));
  EXPECT_EQ(cursor, 4u);
  EXPECT_FALSE(env_.GetBytes(source, 4, out, 1, &cursor));
  EXPECT_EQ(cursor, 4u);
  cursor = 5;
  // A cursor already past the end fails even when no bytes are asked for.
  EXPECT_FALSE(env_.GetBytes(source, 4, nullptr, 0, &cursor));
  cursor = 2;
  // 2 + SIZE_MAX wraps round to 1, which would pass a simple comparison of the sum with 4.
  EXPECT_FALSE(env_.GetBytes(source, 4, out, SIZE_MAX, &cursor));  // no wrap-around

  size_t measured = 0, written = 0;
  uint8_t record[6] = {};
  // The same calls run twice, first to measure and then to write. Both cursors must reach 6, 2 + 4
  // bytes, because a caller sizes its record by the first pass.
  for (int32_t mode : {kPutMeasure, kPutWrite}) {
    size_t& c = mode == kPutMeasure ? measured : written;
    env_.PutBytes("ab", 2, record, &c, mode);
    env_.PutBytes(source, 4, record, &c, mode);
  }
  EXPECT_EQ(measured, 6u);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(record[1], 'b');
  EXPECT_EQ(record[5], 4);
}

TEST_F(EnvelopeTest, FormatInt) {
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {107, "107"}, {-5, "-5"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const Case& c : cases) {
    // Room for the longest result, the 11 characters of "-2147483648", and its terminating zero.
    // That value has no positive counterpart in 32 bits, so simple negation cannot format it.
    char text[12];
    env_.FormatInt(c.value, text);
    EXPECT_STREQ(text, c.text);
  }
}

using testing::LocalTime;

// The text is the year less 1900: 2007 gives 107 and 2106 gives 206. 1999 gives 99, but 1985 would
// give 85, which is below 90 and so becomes 185.
TEST_F(EnvelopeTest, YearTextFollowsTheLocalClockAcrossTheNewYear) {
  struct Case {
    int64_t when;
    const char* text;
  } cases[] = {
      {LocalTime(2007, 6, 1, 12, 0, 0), "107"},
      {LocalTime(2026, 12, 31, 23, 59, 59), "126"},
      {LocalTime(2027, 1, 1, 0, 0, 0), "127"},
      {LocalTime(1999, 12, 31, 23, 59, 59), "99"},
      {LocalTime(1985, 3, 1, 0, 0, 0), "185"},  // below 90: counted in the next century
      // Past 2^31 and 2^32 seconds: dates for a 32-bit build too.
      {LocalTime(2038, 1, 19, 12, 0, 0), "138"},
      {LocalTime(2040, 6, 1, 12, 0, 0), "140"},
      {LocalTime(2106, 6, 1, 12, 0, 0), "206"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::FixedClock clock(c.when);
    char text[20];
    env_.YearText(text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

KeyHeader HeaderNamed(const std::string& name, int32_t year = 2026) {
  KeyHeader h{};
  h.version = 1;
  h.year = year;
  // The length field gets the true size of the name while the copy stops at the 32 bytes of the
  // name field, so the two disagree for a longer name. The other fields are zero from the
  // initialiser.
  h.keyNameLength = static_cast<int32_t>(name.size());
  std::memcpy(h.keyName, name.data(), std::min<size_t>(name.size(), 32));
  return h;
}

TEST_F(EnvelopeTest, KeyForHeaderStaysInsideTheKeyFolder) {
  ASSERT_EQ(env_.SetKeyFolder("/keys/"), 0);
  // Expected paths consist of the key folder, "Clefs", the platform's separator, the name and the
  // year text. The header's default year of 2026 gives the ending 126.
  const std::string clefs = std::string("/keys/Clefs") + platform::kPathSeparatorText;
  struct Case {
    std::string name;
    const char* file;  // null: names no key
  } cases[] = {
      {"Master", "Master.126"},
      {"dupont", "dupont.126"},
      {"", ".126"},
      {"a.b", "a.b.126"},
      {"../Master", nullptr},
      {"..", nullptr},
      {"sub/key", nullptr},
      {"sub\\key", nullptr},
      {"C:key", nullptr},
      {std::string("a\0b", 3), nullptr},
      {"a\x01" "b", nullptr},
      {"tab\there", nullptr},
      {"del\x7F", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyHeader h = HeaderNamed(c.name);
    // No key file is made for this test, so a result means that the name was accepted and says
    // nothing about a file being there. Separators, a colon, control characters and ".." are
    // refused, while a dot inside a name is allowed.
    Attached<KeyFile> key(env_.OpenKeyForHeader(&h));
    if (c.file == nullptr) {
      EXPECT_FALSE(key);
    } else {
      ASSERT_TRUE(key);
      EXPECT_EQ(std::string(key->path()), clefs + c.file);
    }
  }

  // The name is one that was accepted above, so the version alone causes the refusal.
  KeyHeader v2 = HeaderNamed("Master");
  v2.version = 2;
  EXPECT_EQ(env_.OpenKeyForHeader(&v2), nullptr);
}

TEST_F(EnvelopeTest, KeyForHeaderClampsItsLengths) {
  ASSERT_EQ(env_.SetKeyFolder("k/"), 0);
  KeyHeader h = HeaderNamed("Master");
  h.keyNameLength = -3;
  h.extraTextLength = 99;
  Attached<KeyFile> empty(env_.OpenKeyForHeader(&h));
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::string(empty->path()), std::string("k/Clefs") + platform::kPathSeparatorText + ".126");
  // The clamped lengths are written back into the caller's header: -3 becomes 0, which leaves an
  // empty name, and 99 becomes 32.
  EXPECT_EQ(h.keyNameLength, 0);
  EXPECT_EQ(h.extraTextLength, 32);

  // A name longer than its field reads on into the stored bytes after it, at most 63 of them.
  KeyHeader longName = HeaderNamed(std::string(32, 'n'));
  std::memcpy(longName.opaque80, "ABCDEFGH", 8);
  longName.keyLength = 0x41424344;  // "ABCD" as stored
  // 32 bytes of the name field, 8 of opaque80 and 4 of keyLength. The expected path shows these
  // last four as "ABCD", so they are read with the high byte first, whatever the host's order.
  longName.keyNameLength = 44;
  Attached<KeyFile> key(env_.OpenKeyForHeader(&longName));
  ASSERT_TRUE(key);
  EXPECT_EQ(std::string(key->path()),
            std::string("k/Clefs") + platform::kPathSeparatorText + std::string(32, 'n') + "ABCDEFGHABCD.126");
  longName.keyNameLength = 1000;
  Attached<KeyFile> clamped(env_.OpenKeyForHeader(&longName));
  EXPECT_EQ(longName.keyNameLength, 63);
}

TEST_F(EnvelopeTest, KeyFolderTooLongNamesNoKey) {
  const std::string longest(MessageEnvelope::kKeyFolderMax, 'f');
  EXPECT_EQ(env_.SetKeyFolder(longest.c_str()), 0);
  EXPECT_EQ(std::string(env_.key_folder()), longest);
  const std::string tooLong(MessageEnvelope::kKeyFolderMax + 1, 'f');
  // A refused folder does not leave the previous one in force: OpenKey still gives a KeyFile, but
  // with an empty path, so it can reach no file.
  EXPECT_EQ(env_.SetKeyFolder(tooLong.c_str()), -1);
  Attached<KeyFile> key(env_.OpenKey("Master.126"));
  ASSERT_TRUE(key);
  EXPECT_STREQ(key->path(), "");
  EXPECT_EQ(key->Exists(), -1);
  // A folder that fits but leaves no room for the key's name is refused the same way.
  ASSERT_EQ(env_.SetKeyFolder(longest.c_str()), 0);
  Attached<KeyFile> noRoom(env_.OpenKey("Master.126"));
  EXPECT_STREQ(noRoom->path(), "");
}

}  // namespace
}  // namespace korvalin
