/*
 * Checks the SHA-1 code against known digests, with each test run once per compression path. The
 * path is the test parameter, and the fixture skips the test where the CPU cannot run it. A
 * message goes through start, one or more adds and finish on a fresh context, and the raw digest
 * is compared as lowercase hexadecimal text. The fixed examples need no files, while the later
 * tests walk through corpus tables and response files record by record.
 */
#include "mail/sha1.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/mail/corpus.h"
#include "tests/support/temp_dir.h"

namespace korvalin {
namespace {

using testing::FromHex;
using testing::ToHex;

// Gives the whole message to a single Sha1Add, which makes the result the reference for the test
// that adds in pieces.
std::string DigestHex(Sha1Path path, const std::string& message) {
  Sha1Context context;
  Sha1StartWithPath(&context, path);
  Sha1Add(&context, reinterpret_cast<const uint8_t*>(message.data()), message.size());
  uint8_t digest[kSha1DigestSize];
  Sha1Finish(&context, digest);
  return ToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

// Every test runs on both compression paths.
class Sha1Test : public ::testing::TestWithParam<Sha1Path> {
 protected:
  // A skip in SetUp keeps the test body from running, so no body starts a context on a path the
  // CPU lacks.
  void SetUp() override {
    if (!Sha1PathAvailable(GetParam())) GTEST_SKIP() << "this CPU has no SHA instructions";
  }
};

TEST_P(Sha1Test, FipsExamples) {
  EXPECT_EQ(DigestHex(GetParam(), "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes fill one 64-byte block only in part, but the padding byte and the 8-byte length
  // make 65, so the padding spills into a second block.
  EXPECT_EQ(DigestHex(GetParam(), "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // A million bytes are exactly 15625 blocks, so the padding gets a block of its own.
  EXPECT_EQ(DigestHex(GetParam(), std::string(1000000, 'a')),
            "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(DigestHex(GetParam(), ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Bytes added in pieces of every size from 1 to 130 give the digest of the whole, so the
// buffering of partial blocks is right at every offset.
TEST_P(Sha1Test, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  // The cast keeps the low 8 bits, so the pattern repeats after 256 bytes and neighbouring 64-byte
  // blocks differ. Blocks swapped or dropped would change the digest.
  for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7 + 3);
  const std::string whole = DigestHex(GetParam(), message);
  for (size_t piece = 1; piece <= 130; ++piece) {
    SCOPED_TRACE(piece);
    Sha1Context context;
    Sha1StartWithPath(&context, GetParam());
    for (size_t at = 0; at < message.size(); at += piece) {
      // The last piece may be shorter: with pieces of 130, seven make 910 bytes and 90 remain.
      const size_t n = std::min(piece, message.size() - at);
      Sha1Add(&context, reinterpret_cast<const uint8_t*>(message.data()) + at, n);
    }
    uint8_t digest[kSha1DigestSize];
    Sha1Finish(&context, digest);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest)), whole);
  }
}

TEST_P(Sha1Test, CorpusTable) {
  KORVALIN_REQUIRE_CORPUS(path, "sha1.tsv");
  const auto rows = testing::ReadTsv(path);
  // Without a lower bound, a truncated table would pass with few rows checked.
  ASSERT_GE(rows.size(), 139u);
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 4u);
    SCOPED_TRACE(row[0] + " " + row[1].substr(0, 60));
    std::string message;
    if (row[0] == "ascii") {
      message = row[1];
    } else if (row[0] == "hex") {
      message = FromHex(row[1]);
    } else if (row[0] == "repeat") {
      // "N x ascii "TEXT""
      const size_t open = row[1].find('"');
      // Searching from the end keeps quotes inside the text as part of it.
      const size_t close = row[1].rfind('"');
      ASSERT_TRUE(open != std::string::npos && close > open);
      const std::string unit = row[1].substr(open + 1, close - open - 1);
      // stol stops at the first character that is no digit, so 3 x ascii "ab" gives 3 and the
      // message ababab.
      for (long n = std::stol(row[1]); n > 0; --n) message += unit;
    } else {
      ASSERT_EQ(row[0], "file");
      KORVALIN_REQUIRE_CORPUS(file, row[1]);
      message = testing::ReadFile(file);
    }
    // The size is checked first, so a wrongly decoded row is not mistaken for a wrong digest.
    ASSERT_EQ(message.size(), std::stoul(row[3]));
    EXPECT_EQ(DigestHex(GetParam(), message), row[2]);
  }
}

// The byte-oriented CAVS response files: "Len = bits", "Msg = hex", "MD = hex" records.
TEST_P(Sha1Test, NistShortAndLongMessages) {
  for (const char* name : {"sha1-nist/SHA1ShortMsg.rsp", "sha1-nist/SHA1LongMsg.rsp"}) {
    SCOPED_TRACE(name);
    KORVALIN_REQUIRE_CORPUS(path, name);
    std::istringstream in(testing::ReadFile(path));
    std::string line;
    long bits = -1;
    std::string message;
    int checked = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("Len = ", 0) == 0) bits = std::stol(line.substr(6));
      // Relies on Len coming before Msg in a record. For a length of 0 the Msg text is ignored and
      // the message is empty.
      if (line.rfind("Msg = ", 0) == 0) message = bits == 0 ? "" : FromHex(line.substr(6));
      if (line.rfind("MD = ", 0) == 0) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(static_cast<long>(message.size()) * 8, bits);
        EXPECT_EQ(DigestHex(GetParam(), message), line.substr(5));
        ++checked;
      }
    }
    EXPECT_GE(checked, 64);
  }
}

// CAVS Monte Carlo: from the seed, each checkpoint is the 1003rd of a chain of digests in which
// every message is the three digests before it.
TEST_P(Sha1Test, NistMonteCarlo) {
  KORVALIN_REQUIRE_CORPUS(path, "sha1-nist/SHA1Monte.rsp");
  std::istringstream in(testing::ReadFile(path));
  std::string line;
  std::string seed;
  int checked = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Seed = ", 0) == 0) seed = FromHex(line.substr(7));
    if (line.rfind("MD = ", 0) != 0) continue;
    ASSERT_EQ(seed.size(), kSha1DigestSize);
    std::string md[3] = {seed, seed, seed};
    // Indexes 3 to 1002 make 1000 digests, each over a message of 60 bytes.
    for (int i = 3; i < 1003; ++i) {
      const std::string message = md[0] + md[1] + md[2];
      uint8_t digest[kSha1DigestSize];
      Sha1Context context;
      Sha1StartWithPath(&context, GetParam());
      Sha1Add(&context, reinterpret_cast<const uint8_t*>(message.data()), message.size());
      Sha1Finish(&context, digest);
      md[0] = md[1];
      md[1] = md[2];
      md[2] = std::string(reinterpret_cast<char*>(digest), sizeof digest);
    }
    SCOPED_TRACE(checked);
    ASSERT_EQ(ToHex(md[2]), line.substr(5));
    // The checkpoint seeds the next chain, so one wrong digest would spoil all later ones. The
    // assertion above therefore stops at the first.
    seed = md[2];
    ++checked;
  }
  EXPECT_EQ(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1Test,
                         ::testing::Values(Sha1Path::kPortable, Sha1Path::kCpuInstructions),
                         [](const ::testing::TestParamInfo<Sha1Path>& info) {
                           return info.param == Sha1Path::kPortable ? "Portable" : "CpuInstructions";
                         });

}  // namespace
}  // namespace korvalin
