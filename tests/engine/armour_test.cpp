#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/armour.h"
#include "engine/armour_format.h"
#include "engine/envelope.h"
#include "engine/owned.h"

namespace korvalin {
namespace {

class ArmourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env_.Init(0), 0);
    ASSERT_EQ(codec_.Init(&env_), 0);
  }
  void TearDown() override { EXPECT_EQ(env_.bytes_in_use(), 0u) << "a buffer was not freed"; }

  std::string Encode(const std::string& data) {
    EnvelopeBuffer out(&env_);
    EXPECT_EQ(codec_.Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.out_data(),
                            out.out_size()), 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  }
  Status Decode(const std::string& text, std::string* data, size_t* declared = nullptr) {
    EnvelopeBuffer out(&env_);
    const Status st = codec_.Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.out_data(),
                                    out.out_size());
    if (declared != nullptr) *declared = out.size();
    *data = out.data() != nullptr ? std::string(reinterpret_cast<const char*>(out.data()), out.size()) : "";
    if (st != 0 && st != -3) { EXPECT_EQ(out.data(), nullptr) << "no data on failure"; }
    return st;
  }
  // What a streaming decoder gives for |text| fed as its first |first| bytes, then pieces of
  // |step|; |added| is false when any Add refused.
  struct Pieces {
    Status status = 0;
    size_t declared = 0;
    std::string data;
    bool added = true;
  };
  Pieces DecodeInPieces(const std::string& text, size_t first, size_t step) {
    Pieces got;
    ArmourDecoder decoder;
    decoder.Begin(&env_, [&got](const uint8_t* d, size_t n) {
      got.data.append(reinterpret_cast<const char*>(d), n);
      return true;
    });
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    got.added = decoder.Add(bytes, std::min(first, text.size()));
    for (size_t at = first; at < text.size(); at += step) {
      got.added = decoder.Add(bytes + at, std::min(step, text.size() - at)) && got.added;
    }
    got.status = decoder.Finish(&got.declared);
    return got;
  }
  // The symbol lines between the markers.
  static std::vector<std::string> Lines(const std::string& block) {
    std::vector<std::string> lines;
    size_t at = block.find("\r\n") + 2;
    const size_t end = block.find("\r\n#ENDBINASCII1#");
    while (at <= end) {
      size_t next = block.find("\r\n", at);
      if (next > end) next = end;
      lines.push_back(block.substr(at, next - at));
      at = next + 2;
    }
    return lines;
  }

  MessageEnvelope env_;
  ArmorCodec codec_;
};

TEST_F(ArmourTest, KnownBlocks) {
  EXPECT_EQ(Encode(""), "#BINASCII1#\r\n00000000FFFFFFFF\r\n#ENDBINASCII1#\r\n");
  // v = 0x010203: the least significant six bits come first.
  EXPECT_EQ(Encode("\x01\x02\x03"), "#BINASCII1#\r\n0000000338G0FFFFFFFF\r\n#ENDBINASCII1#\r\n");
  // 0xFF 0xFF 0xFF: the last symbols of the alphabet; check FFFFFF00 ^ 0xFF.
  EXPECT_EQ(Encode("\xFF\xFF\xFF"), "#BINASCII1#\r\n00000003////FFFFFF00\r\n#ENDBINASCII1#\r\n");
  // A short final group is completed with zero bytes.
  EXPECT_EQ(Encode("\x01"), "#BINASCII1#\r\n0000000100G0FFFFFFFE\r\n#ENDBINASCII1#\r\n");
}

TEST_F(ArmourTest, LineBreakingAndTrailingSpaces) {
  struct Case {
    size_t n;
    std::vector<size_t> lines;
    size_t spaces;
  } cases[] = {
      {0, {16}, 0},       {1, {20}, 0},         {2, {20}, 0},       {3, {20}, 0},
      {31, {60}, 2},      {32, {60}, 2},        {33, {60}, 2},      {34, {60, 4}, 0},
      {88, {60, 61, 15}, 0},
      {78, {60, 60}, 2},  // S = 120: 120 / 60 line ends sized, one written
      {2000, {}, 0},      // S = 2684: 60, then 43 lines of 61, then 1
  };
  cases[std::size(cases) - 1].lines.push_back(60);
  for (int i = 0; i < 43; ++i) cases[std::size(cases) - 1].lines.push_back(61);
  cases[std::size(cases) - 1].lines.push_back(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::string block = Encode(std::string(c.n, 'x'));
    std::vector<size_t> lengths;
    for (const std::string& line : Lines(block)) lengths.push_back(line.size());
    EXPECT_EQ(lengths, c.lines);
    const std::string tail = "\r\n#ENDBINASCII1#\r\n" + std::string(c.spaces, ' ');
    ASSERT_GE(block.size(), tail.size());
    EXPECT_EQ(block.substr(block.size() - tail.size()), tail);
  }
}

TEST_F(ArmourTest, RoundTrips) {
  std::mt19937 random(7);
  for (size_t n : {0, 1, 2, 3, 4, 59, 60, 61, 100, 1000, 100000}) {
    SCOPED_TRACE(n);
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::string back;
    EXPECT_EQ(Decode(Encode(data), &back), 0);
    EXPECT_EQ(back, data);
  }
}

// The encoder fed in pieces gives the whole-buffer block byte for byte, wherever the pieces
// split a group or a line, and whatever the line end; pieces of the text never exceed 64 KiB +
// one chunk. Written in place of a sink, it is the same block.
TEST_F(ArmourTest, EncoderInPiecesGivesTheSameBlock) {
  std::mt19937 random(11);
  struct Case {
    size_t n;
    size_t piece;
  } const cases[] = {{0, 1}, {1, 1}, {2, 1}, {5, 2}, {61, 4}, {1000, 7}, {100000, 1}, {300001, 65536},
                     {300002, 300002}, {1 << 20, 1000003}};
  for (const char* mode : {"CRLF", "LF"}) {
    MessageEnvelope envelope;
    ASSERT_EQ(envelope.Init(std::strcmp(mode, "LF") == 0 ? 1 : 0), 0);
    ArmorCodec codec;
    ASSERT_EQ(codec.Init(&envelope), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + " n=" + std::to_string(c.n) + " piece=" + std::to_string(c.piece));
      std::string data(c.n, '\0');
      for (char& ch : data) ch = static_cast<char>(random());
      EnvelopeBuffer whole(&envelope);
      ASSERT_EQ(codec.Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), whole.out_data(),
                             whole.out_size()), 0);
      std::string text;
      ArmourEncoder encoder;
      ASSERT_EQ(encoder.Begin(&envelope, c.n, [&text](const uint8_t* t, size_t k) {
        EXPECT_LE(k, size_t{72} << 10);
        text.append(reinterpret_cast<const char*>(t), k);
        return true;
      }), 0);
      for (size_t at = 0; at < c.n; at += c.piece) {
        const size_t k = std::min(c.piece, c.n - at);
        ASSERT_TRUE(encoder.Add(reinterpret_cast<const uint8_t*>(data.data()) + at, k));
      }
      ASSERT_TRUE(encoder.Finish());
      EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(whole.data()), whole.size()));

      // Written in place: the same block, and not a byte outside the block's size.
      constexpr size_t kGuard = 80;
      std::vector<uint8_t> place(whole.size() + kGuard, 0xAB);
      ArmourEncoder inPlace;
      ASSERT_EQ(inPlace.BeginInto(&envelope, c.n, place.data()), 0);
      for (size_t at = 0; at < c.n; at += c.piece) {
        const size_t k = std::min(c.piece, c.n - at);
        ASSERT_TRUE(inPlace.Add(reinterpret_cast<const uint8_t*>(data.data()) + at, k));
      }
      ASSERT_TRUE(inPlace.Finish());
      EXPECT_TRUE(std::equal(whole.data(), whole.data() + whole.size(), place.begin()));
      EXPECT_EQ(std::count(place.begin() + static_cast<std::ptrdiff_t>(whole.size()), place.end(), 0xAB),
                static_cast<std::ptrdiff_t>(kGuard));
    }
  }
}

// More or fewer bytes than declared, or a sink that refuses, end the encoding with false.
TEST_F(ArmourTest, EncoderRefusesAWrongByteCountAndStopsAtTheSink) {
  const std::string data(200000, 'x');
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  auto keep = [](const uint8_t*, size_t) { return true; };
  ArmourEncoder encoder;
  ASSERT_EQ(encoder.Begin(&env_, 10, keep), 0);
  EXPECT_FALSE(encoder.Add(bytes, 11));
  ASSERT_EQ(encoder.Begin(&env_, 10, keep), 0);
  ASSERT_TRUE(encoder.Add(bytes, 9));
  EXPECT_FALSE(encoder.Finish());
  int calls = 0;
  ASSERT_EQ(encoder.Begin(&env_, data.size(), [&calls](const uint8_t*, size_t) { return ++calls > 1 && false; }), 0);
  EXPECT_FALSE(encoder.Add(bytes, data.size()));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(encoder.Finish());
  EXPECT_EQ(encoder.Begin(&env_, size_t{0x7fffffff}, keep), kStatusNoMemory);
}

TEST_F(ArmourTest, DecodingToleratesWhatMailDoesToText) {
  const std::string data = "Ordonnance: amoxicilline 1 g, 3 fois par jour pendant 7 jours.";
  const std::string block = Encode(data);
  std::string crOnly, lfOnly, reflowed;
  for (char c : block) {
    if (c != '\n') crOnly += c;
    if (c != '\r') lfOnly += c;
  }
  // Re-wrapped at 10 characters, with spaces and tabs between symbols.
  const size_t from = block.find("\r\n") + 2, to = block.find("\r\n#END");
  std::string symbols;
  for (char c : block.substr(from, to - from)) {
    if (c != '\r' && c != '\n') symbols += c;
  }
  reflowed = "#BINASCII1#\n";
  for (size_t i = 0; i < symbols.size(); ++i) {
    reflowed += symbols[i];
    reflowed += (i % 10 == 9) ? "\r\n" : (i % 3 == 0 ? " " : "\t");
  }
  reflowed += "#ENDBINASCII1#";
  const std::string variants[] = {"> quoted mail text\r\n" + block + "-- \r\nsignature", crOnly, lfOnly,
                                  reflowed};
  for (const std::string& text : variants) {
    SCOPED_TRACE(text);
    std::string back;
    EXPECT_EQ(Decode(text, &back), 0);
    EXPECT_EQ(back, data);
  }
}

TEST_F(ArmourTest, EverySymbolOfTheDataIsChecked) {
  const std::string data = "abcdefghijklmnopqrstuvwxyz01234";  // 31 bytes: the last group holds one byte
  const std::string block = Encode(data);
  const size_t first = block.find("\r\n") + 2 + 8;  // after the length field, on the first line
  const size_t groups = (data.size() + 2) / 3;
  for (size_t k = 0; k < 4 * groups; ++k) {
    SCOPED_TRACE(k);
    std::string damaged = block;
    char& symbol = damaged[first + k];
    symbol = symbol == 'z' ? 'y' : 'z';
    std::string back;
    const bool paddingOnly = k >= 4 * (groups - 1) && k < 4 * (groups - 1) + 2;
    // The final group's first two symbols only carry bits of the completing zero bytes.
    EXPECT_EQ(Decode(damaged, &back), paddingOnly ? 0 : -3);
    EXPECT_EQ(back.size(), data.size());
  }
}

TEST_F(ArmourTest, MalformedBlocks) {
  const std::string good = Encode("0123456789");
  std::string longer = good;
  longer.replace(good.find("\r\n") + 2, 8, "0000000D");  // 13 bytes declared, symbols for 12
  struct Case {
    const char* what;
    std::string text;
    Status status;
  } cases[] = {
      {"no start marker", good.substr(11), -4},
      {"no end marker", good.substr(0, good.find("#END")), -4},
      {"end before start", "#ENDBINASCII1#\r\n" + good.substr(0, good.find("#END")) + "\r\n#ENDBINASCII1#", -4},
      {"empty", "", -4},
      {"fewer than 16 symbols", "#BINASCII1#\r\n00000000FFFFFFF\r\n#ENDBINASCII1#", -4},
      {"declared length beyond the symbols", "#BINASCII1#\r\n00000001FFFFFFFF\r\n#ENDBINASCII1#", -4},
      {"declared length above what the data gives", longer, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string back;
    EXPECT_EQ(Decode(c.text, &back), c.status);
  }
  // Bytes for which no data symbols exist are spaces, never the check field's bits.
  std::string partial;
  EXPECT_EQ(Decode(longer, &partial), -3);
  EXPECT_EQ(partial, std::string("0123456789\0\0 ", 13));

  // The declared length is reported even when no data is handed out.
  std::string back;
  size_t declared = 0;
  EXPECT_EQ(Decode("#BINASCII1#\r\n0000FFFFFFFFFFFF\r\n#ENDBINASCII1#", &back, &declared), -4);
  EXPECT_EQ(declared, 0xFFFFu);
  // A block too short for its two fields gives no length, blanks among its symbols or not.
  declared = 7;
  EXPECT_EQ(Decode("#BINASCII1#\r\n00000001   FFFFFFF\r\n#ENDBINASCII1#", &back, &declared), -4);
  EXPECT_EQ(declared, 0u);
}

TEST_F(ArmourTest, CheckValue) {
  EXPECT_EQ(ArmourCheckValue(nullptr, 0), 0xFFFFFFFFu);
  const uint8_t bytes[] = {0x0F, 0xF0, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t x = 0;
  for (uint8_t b : bytes) x ^= b;
  EXPECT_EQ(ArmourCheckValue(bytes, sizeof bytes), 0xFFFFFF00u | static_cast<uint8_t>(~x));
}

// Every instruction-set path against the table path, over data whose lengths cross the vector
// steps, the staging chunks and the line ends, random bytes and every byte value, and over texts
// whose symbols are broken up by characters that are not symbols.
class ArmourPathsTest : public ArmourTest {
 protected:
  void TearDown() override {
    ASSERT_TRUE(SetArmourPath(best_));
    ArmourTest::TearDown();
  }
  static std::vector<ArmourPath> Paths() {
    std::vector<ArmourPath> paths;
    for (ArmourPath p : {ArmourPath::kTable, ArmourPath::kSse2, ArmourPath::kSsse3, ArmourPath::kAvx2}) {
      if (ArmourPathAvailable(p)) paths.push_back(p);
    }
    return paths;
  }
  // Decoded bytes and status, as one string for comparing.
  std::string Outcome(const std::string& text) {
    std::string back;
    size_t declared = 0;
    const Status st = Decode(text, &back, &declared);
    return std::to_string(st) + "/" + std::to_string(declared) + ":" + back;
  }
  const ArmourPath best_ = ArmourPathInUse();
};

std::vector<std::string> PathInputs() {
  std::mt19937 random(26);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  // Around the staging chunk (3072 bytes, 4096 symbols) and its multiples.
  for (size_t edge : {size_t{3072}, size_t{6144}, size_t{49152}}) {
    for (size_t d = 0; d < 30; ++d) lengths.push_back(edge - 15 + d);
  }
  lengths.push_back(200000);
  std::vector<std::string> inputs;
  for (size_t n : lengths) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(random());
    inputs.push_back(data);
  }
  std::string every;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  }
  inputs.push_back(every);
  inputs.push_back(std::string(5000, '\xFF'));
  inputs.push_back(std::string(5000, '\0'));
  return inputs;
}

TEST_F(ArmourPathsTest, EveryPathEncodesLikeTheTable) {
  const std::vector<std::string> inputs = PathInputs();
  ASSERT_TRUE(SetArmourPath(ArmourPath::kTable));
  std::vector<std::string> expected;
  for (const std::string& data : inputs) expected.push_back(Encode(data));
  for (ArmourPath path : Paths()) {
    SCOPED_TRACE(ArmourPathName(path));
    ASSERT_TRUE(SetArmourPath(path));
    for (size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_TRUE(Encode(inputs[i]) == expected[i]) << inputs[i].size() << " bytes";
      // The encoder in pieces, with pieces that split groups and vector steps.
      std::string pieces;
      ArmourEncoder encoder;
      ASSERT_EQ(encoder.Begin(&env_, inputs[i].size(),
                              [&](const uint8_t* t, size_t n) {
                                pieces.append(reinterpret_cast<const char*>(t), n);
                                return true;
                              }),
                0);
      const auto* bytes = reinterpret_cast<const uint8_t*>(inputs[i].data());
      for (size_t at = 0, step = 1; at < inputs[i].size(); at += step, step = step * 3 % 1000 + 1) {
        ASSERT_TRUE(encoder.Add(bytes + at, std::min(step, inputs[i].size() - at)));
      }
      ASSERT_TRUE(encoder.Finish());
      ASSERT_TRUE(pieces == expected[i]) << inputs[i].size() << " bytes in pieces";
    }
  }
}

// An envelope whose line end is one character: the lines written straight into the text by the
// AVX2 path carry it as the table path's lines do, and the block decodes back.
TEST_F(ArmourPathsTest, EveryPathEncodesAOneCharacterLineEndLikeTheTable) {
  struct LineFeedEnvelope : MessageEnvelope {
    const char* LineEnd() override { return "\n"; }
  } lineFeeds;
  ASSERT_EQ(lineFeeds.Init(0), 0);
  ArmorCodec codec;
  ASSERT_EQ(codec.Init(&lineFeeds), 0);
  auto encode = [&](const std::string& data) {
    EnvelopeBuffer out(&lineFeeds);
    EXPECT_EQ(codec.Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.out_data(),
                           out.out_size()), 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  };
  const std::vector<std::string> inputs = PathInputs();
  ASSERT_TRUE(SetArmourPath(ArmourPath::kTable));
  std::vector<std::string> expected;
  for (const std::string& data : inputs) expected.push_back(encode(data));
  EXPECT_EQ(expected[0], "#BINASCII1#\n00000000FFFFFFFF\n#ENDBINASCII1#\n");
  for (ArmourPath path : Paths()) {
    SCOPED_TRACE(ArmourPathName(path));
    ASSERT_TRUE(SetArmourPath(path));
    for (size_t i = 0; i < inputs.size(); ++i) {
      const std::string text = encode(inputs[i]);
      ASSERT_TRUE(text == expected[i]) << inputs[i].size() << " bytes";
      ASSERT_EQ(text.find('\r'), std::string::npos);
      std::string back;
      ASSERT_EQ(Decode(text, &back), 0);
      ASSERT_TRUE(back == inputs[i]) << inputs[i].size() << " bytes back";
    }
  }
}

TEST_F(ArmourPathsTest, EveryPathDecodesLikeTheTable) {
  ASSERT_TRUE(SetArmourPath(ArmourPath::kTable));
  std::mt19937 random(2026);
  std::vector<std::string> texts;
  for (const std::string& data : PathInputs()) {
    const std::string block = Encode(data);
    texts.push_back(block);
    if (data.size() > 20000) continue;
    // Non-symbols of every kind between the symbols: line ends, spaces, '=', '#', bytes from 80
    // on; runs of them of any length, so that vector steps end anywhere.
    static const char kNoise[] = " \t\r\n=-#.\x80\xFF\x7F\x01";
    std::string noisy;
    for (char c : block) {
      noisy += c;
      if (random() % 5 == 0) {
        for (unsigned k = random() % 40; k > 0; --k) noisy += kNoise[random() % (sizeof kNoise - 1)];
      }
    }
    texts.push_back(noisy);
    // A damaged symbol: the same check failure (or success) on every path.
    std::string damaged = block;
    if (data.size() > 3) {
      damaged[block.find("\r\n") + 2 + 8 + random() % data.size()] ^= 1;
      texts.push_back(damaged);
    }
  }
  std::vector<std::string> expected;
  for (const std::string& text : texts) expected.push_back(Outcome(text));
  for (ArmourPath path : Paths()) {
    SCOPED_TRACE(ArmourPathName(path));
    ASSERT_TRUE(SetArmourPath(path));
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_TRUE(Outcome(texts[i]) == expected[i]) << "text " << i;
  }
}

// The AVX2 path decodes lines of the armour's layout straight from the text and everything else
// the general way; the table path takes every symbol the general way. Texts that are regular
// for long stretches and then not, in every way a line can differ, decode alike on every path,
// whole and in pieces of every size, from one character to more than a sink's piece: the decoder
// in pieces meets the end marker while it decodes, and must stop exactly where Decode does.
TEST_F(ArmourPathsTest, LinesStraightFromTheTextDecodeLikeTheGeneralWay) {
  ASSERT_TRUE(SetArmourPath(ArmourPath::kTable));
  std::mt19937 random(61);
  std::string data(3000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  const std::string block = Encode(data);
  const std::vector<std::string> lines = Lines(block);
  ASSERT_GT(lines.size(), 40u);
  // The text of |lines| joined by |lineEnd|, between the markers.
  auto join = [](const std::vector<std::string>& ls, const std::string& lineEnd) {
    std::string text = "#BINASCII1#" + lineEnd;
    for (const std::string& line : ls) text += line + lineEnd;
    return text + "#ENDBINASCII1#" + lineEnd;
  };
  std::string symbols;
  for (const std::string& line : lines) symbols += line;
  auto reflow = [&](size_t width) {
    std::vector<std::string> ls;
    for (size_t at = 0; at < symbols.size(); at += width) ls.push_back(symbols.substr(at, width));
    return ls;
  };
  struct Case {
    std::string what;
    std::string text;
  };
  std::vector<Case> cases = {
      {"CR LF", block},
      {"LF", join(lines, "\n")},
      {"CR alone", join(lines, "\r")},
      {"CR CR LF", join(lines, "\r\r\n")},
      {"text around the block", "Objet: resultats\r\n\r\n" + block + "-- \r\nCabinet\r\n" + block},
      {"short last line only", join(reflow(61), "\r\n")},
  };
  for (size_t width : {size_t{60}, size_t{62}, size_t{64}, size_t{76}, size_t{122}}) {
    cases.push_back({"lines of " + std::to_string(width), join(reflow(width), "\r\n")});
  }
  {
    std::vector<std::string> mixed = lines;
    std::string text = "#BINASCII1#\r\n";
    for (size_t i = 0; i < mixed.size(); ++i) text += mixed[i] + (i % 7 == 3 ? "\n" : "\r\n");
    cases.push_back({"CR LF and LF mixed", text + "#ENDBINASCII1#\r\n"});
    text = "#BINASCII1#\r";
    const char* ends[] = {"\r\n", "\n", "\r", "\n\r", "\r\n\r\n"};
    for (size_t i = 0; i < mixed.size(); ++i) text += mixed[i] + ends[i % 5];
    cases.push_back({"every kind of line end", text + "#ENDBINASCII1#"});
  }
  {
    std::string blanks = "#BINASCII1#\r\n";
    std::string hashes = blanks;
    for (const std::string& line : lines) {
      blanks += line + " \t\r\n";
      hashes += "#" + line + "\r\n";
    }
    cases.push_back({"blanks ending every line", blanks + "#ENDBINASCII1#\r\n"});
    cases.push_back({"a '#' beginning every line", hashes + "#ENDBINASCII1#\r\n"});
  }
  // The end marker met at once, late, twice, or preceded by what resembles it.
  {
    const size_t first = block.find("\r\n") + 2;
    const size_t last = block.find("\r\n#ENDBINASCII1#");
    cases.push_back({"end marker sharing the start's '#'", "#BINASCII1#ENDBINASCII1#\r\n" + block});
    cases.push_back({"end marker before the length", block.substr(0, first) + "#ENDBINASCII1#" + block.substr(first)});
    cases.push_back({"end marker inside the check value", std::string(block).insert(last - 4, "#ENDBINASCII1#")});
    cases.push_back({"end marker with no line end before it", block.substr(0, last) + block.substr(last + 2)});
    cases.push_back({"end marker cut short", std::string(block).erase(last + 2 + 13, 1)});
    cases.push_back({"text after the end marker", block + "-- \r\nCabinet #ENDBINASCII1#\r\n" + block});
    cases.push_back({"a start marker inside the block", std::string(block).insert(first + 61 * 30, "#BINASCII1#\r\n")});
    cases.push_back({"end marker without its last '#'", block.substr(0, last) + "\r\n#ENDBINASCII1\r\n"});
    // Lines with no line feed are searched a stretch at a time: the end marker at every place
    // within a stretch, and across the end of one.
    const std::string crAlone = join(lines, "\r");
    const size_t endAt = crAlone.find("#ENDBINASCII1#");
    for (size_t k = 0; k <= 300; ++k) {
      cases.push_back({"CR alone, " + std::to_string(k) + " blanks before the end marker",
                       std::string(crAlone).insert(endAt, k, ' ')});
    }
  }
  // One line changed at every position: a stray blank, a non-symbol in place of a symbol, a
  // symbol dropped, an end marker, a '#' that begins none, a symbol in place of the line end.
  const size_t middle = 20;
  for (size_t k = 0; k <= kArmourLine + 1; ++k) {
    const std::string at = " at " + std::to_string(k);
    std::vector<std::string> ls = lines;
    std::string line = ls[middle] + "\r\n";
    auto with = [&](const std::string& changed) {
      std::vector<std::string> copy = ls;
      copy[middle] = changed;
      std::string text = join(copy, "\r\n");
      // join adds the line end that |changed| already ends with.
      const size_t where = text.find(changed) + changed.size();
      return text.erase(where, 2);
    };
    cases.push_back({"blank" + at, with(std::string(line).insert(k, " "))});
    cases.push_back({"'='" + at, with(std::string(line).replace(k, 1, "="))});
    cases.push_back({"byte 80" + at, with(std::string(line).replace(k, 1, "\x80"))});
    cases.push_back({"dropped" + at, with(std::string(line).erase(k, 1))});
    cases.push_back({"end marker" + at, with(std::string(line).insert(k, "#ENDBINASCII1#"))});
    cases.push_back({"'#'" + at, with(std::string(line).insert(k, "#"))});
    cases.push_back({"symbol" + at, with(std::string(line).replace(k, 1, "Q"))});
  }
  // The check field cut short, or the block cut before its end marker.
  const size_t end = block.find("\r\n#ENDBINASCII1#");
  for (size_t cut = 1; cut <= 9; ++cut) {
    cases.push_back({"check value cut by " + std::to_string(cut), block.substr(0, end - cut) + block.substr(end)});
  }
  cases.push_back({"no end marker", block.substr(0, end)});
  // A declared length below and above what the lines carry.
  for (const char* field : {"00000000", "00000001", "00000BB7", "00000BB9", "00000C00", "00001000"}) {
    std::string text = block;
    text.replace(block.find("\r\n") + 2, 8, field);
    cases.push_back({std::string("declared ") + field, text});
  }
  // A long block: the pieces for a sink end inside stretches of whole lines.
  std::string big(200000, '\0');
  for (char& c : big) c = static_cast<char>(random());
  cases.push_back({"200000 bytes", Encode(big)});

  auto inPieces = [&](const std::string& text, size_t step) {
    const Pieces got = DecodeInPieces(text, 0, step);
    return std::to_string(got.status) + "/" + std::to_string(got.declared) + ":" +
           (got.status == 0 || got.status == -3 ? got.data : "");
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(Outcome(c.text));
  // The general way still tells the cases apart: the table is not all alike.
  EXPECT_EQ(expected[0].substr(0, 2), "0/");
  EXPECT_NE(std::count_if(expected.begin(), expected.end(), [](const std::string& e) { return e[0] == '-'; }), 0);
  EXPECT_NE(std::count_if(expected.begin(), expected.end(), [](const std::string& e) { return e[1] == '3'; }), 0);
  // The decoder in pieces, on the table path and the text whole: what every cut must give.
  std::vector<std::string> streamedWhole;
  for (const Case& c : cases) streamedWhole.push_back(inPieces(c.text, c.text.size() + 1));
  for (ArmourPath path : Paths()) {
    SCOPED_TRACE(ArmourPathName(path));
    ASSERT_TRUE(SetArmourPath(path));
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].what);
      ASSERT_TRUE(Outcome(cases[i].text) == expected[i]);
      for (size_t step : {size_t{1}, size_t{7}, size_t{61}, size_t{62}, size_t{63}, size_t{1000}, size_t{4096},
                          size_t{65536 + 7}, cases[i].text.size() + 1}) {
        const std::string streamed = inPieces(cases[i].text, step);
        // Statuses, declared lengths and data alike however the text is cut, on every path.
        ASSERT_TRUE(streamed == streamedWhole[i]) << "every " << step;
        // Decode refuses a length above what the text could hold before it decodes; the decoder
        // in pieces cannot know the text's size and answers the same status.
        ASSERT_EQ(streamed.substr(0, streamed.find('/')), expected[i].substr(0, expected[i].find('/')))
            << "every " << step;
        if (expected[i][0] == '0' || expected[i].rfind("-3", 0) == 0) {
          ASSERT_TRUE(streamed == expected[i]) << "every " << step;
        }
      }
    }
  }
}

// The decoder in pieces gives what Decode gives the whole text, wherever the pieces split it:
// inside a marker, between a marker's characters and the symbols, inside a line end.
TEST_F(ArmourTest, DecoderInPiecesDecodesLikeTheWholeText) {
  const std::string good = Encode("Compte rendu: hemoglobine 14,2 g/dl, leucocytes 6,8 G/l, plaquettes 250 G/l.");
  std::string longer = good;
  longer.replace(good.find("\r\n") + 2, 8, "00000050");
  const std::string texts[] = {
      good,
      "From: labo\r\n#BINASC #BINASCII1" + good + "\r\nmerci\r\n#ENDBINASCII1#",
      good.substr(0, good.find("#END")),                   // no end marker
      "#ENDBINASCII1#\r\n" + good,                          // an end marker first
      "#BINASCII1#ENDBINASCII1#" + good,                    // an end marker inside the start
      "#BINASCII1#\r\n00000001FFFFFFFF\r\n#ENDBINASCII1#",  // a length beyond the symbols
      "#BINASCII1#00000000FFFFFF\r\n#ENDBINASCII1#",       // too few symbols
      longer,                                               // check value differs
      "no block at all",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string whole;
    size_t wholeDeclared = 0;
    const Status expected = Decode(text, &whole, &wholeDeclared);
    for (size_t first = 0; first <= text.size(); ++first) {
      for (size_t step : {size_t{1}, size_t{5}, size_t{14}, size_t{4096}}) {
        const Pieces got = DecodeInPieces(text, first, step);
        ASSERT_TRUE(got.added) << "split at " << first << ", then every " << step;
        ASSERT_EQ(got.status, expected) << "split at " << first << ", then every " << step;
        if (got.status == 0 || got.status == -3) {
          ASSERT_EQ(got.data, whole) << "split at " << first << ", then every " << step;
          ASSERT_EQ(got.declared, wholeDeclared);
        }
      }
    }
  }
  // A sink that refuses stops the decoding with -1.
  std::string big(200000, 'x');
  const std::string block = Encode(big);
  ArmourDecoder decoder;
  decoder.Begin(&env_, [](const uint8_t*, size_t) { return false; });
  EXPECT_FALSE(decoder.Add(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
  EXPECT_EQ(decoder.Finish(nullptr), kStatusFailure);
}

}  // namespace
}  // namespace korvalin
