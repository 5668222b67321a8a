/*
 * Checks a cipher that XORs data with bytes from a key file and puts the key's header in front of
 * the result. A typical test writes a key file into a temporary folder with Key(), encrypts into
 * an EnvelopeBuffer, then compares the block with the expected XOR and re-reads the key file to
 * see how far it moved. Encryption is handed the key file, while decryption finds it from the name
 * and year in the block's header through the key folder set on the shared envelope. Key() must run
 * before Header(), which reads the file that Key() last wrote.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/envelope.h"
#include "engine/key_format.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "tests/support/temp_dir.h"
#include "tools/key_maker.h"

namespace korvalin {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using tools::KeySpec;
using tools::MakeKey;

// Fills byte i with i * 7 + 3 modulo 256, so the bytes start 3, 10, 17, 24. The pattern repeats
// after 256 bytes, and any two offsets less than 256 apart hold different values, which exposes
// key bytes taken from a slightly wrong position.
std::vector<uint8_t> Material(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
  return m;
}

// Takes an explicit length, so zero bytes inside a block or its data are kept and compared too.
std::string S(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

class PadCipherTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The key folder has to be set because
  // Decrypt receives no key and looks it up there.
  void SetUp() override {
    ASSERT_EQ(env_.Init(0), 0);
    ASSERT_EQ(env_.SetKeyFolder(dir_.path().c_str()), 0);
    ASSERT_EQ(cipher_.Init(&env_), 0);
  }
  // Buffers local to a test are gone by now, but key_ is still alive. The check therefore also
  // requires that a KeyFile left attached holds no envelope memory.
  void TearDown() override { EXPECT_EQ(env_.bytes_in_use(), 0u) << "a buffer was not freed"; }

  // Writes a key named |name| for 2026 and returns a KeyFile on it.
  Attached<KeyFile>& Key(KeySpec wanted) {
    // The year becomes part of the key's file name as year minus 1900, so 2026 gives the extension
    // .126.
    if (wanted.year == 0) wanted.year = 2026;
    path_ = MakeKey(dir_.path(), wanted);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a reference.
    EXPECT_FALSE(path_.empty());
    // A new KeyFile for each call, so nothing remembered from an earlier key in the same test
    // carries over.
    key_.reset(new KeyFile());
    EXPECT_EQ(key_->Init(&env_), 0);
    EXPECT_EQ(key_->SetPath({path_}), 0);
    return key_;
  }
  // Reads the file again at each call, so it reports what an encryption really wrote and not what
  // the KeyFile object holds in memory.
  KeyHeader Header() {
    const std::string bytes = ReadFile(path_);
    EXPECT_GE(bytes.size(), kKeyHeaderSize);
    return KeyHeaderFromFile(reinterpret_cast<const uint8_t*>(bytes.data()));
  }

  TempDir dir_;
  // Declared before cipher_ and key_, which are given its address. Members are destroyed in
  // reverse order, so the envelope outlives both.
  MessageEnvelope env_;
  PadCipher cipher_;
  Attached<KeyFile> key_;
  std::string path_;
};

TEST_F(PadCipherTest, EncryptUsesTheKeyUpToItsEndAndRewritesOnlyTwoFields) {
  const std::vector<uint8_t> material = Material(1000);
  Key({.name = "Master", .keyLength = 1000, .keyPosition = 975, .useCount = 41, .extraText = "extra",
       .material = material});
  // Bytes the system never interprets must survive the rewrite.
  std::string file = ReadFile(path_);
  std::memcpy(file.data() + 80, "OPAQUE80", 8);
  // Bytes 100 to 223 get values that differ from one to the next, so a header rebuilt from known
  // fields instead of copied would fail the comparisons below.
  for (size_t i = 100; i < kKeyHeaderSize; ++i) file[i] = static_cast<char>(i);
  ASSERT_TRUE(WriteFile(path_, file));

  const std::string data = "0123456789abcdefghijklmno";  // 25 bytes: exactly the bytes left
  EnvelopeBuffer block(&env_);
  ASSERT_EQ(cipher_.Encrypt(reinterpret_cast<const uint8_t*>(data.data()), data.size(), block.out_data(),
                            block.out_size(), key_.get()), 0);
  ASSERT_EQ(block.size(), 224u + 25u);

  const std::string after = ReadFile(path_);
  ASSERT_EQ(after.size(), file.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Skips the eight bytes 92 to 99, which hold the key position and the use count. The rest of
    // the file, key material included, must be unchanged.
    if (i >= kOffsetKeyPosition && i < kOffsetUseCount + 4) continue;
    ASSERT_EQ(after[i], file[i]) << "byte " << i << " changed";
  }
  const KeyHeader h = Header();
  EXPECT_EQ(h.keyPosition, 1000) << "a key used up exactly says so";
  EXPECT_EQ(h.useCount, 42);

  // The block carries the header as it was, but with the new use count.
  const KeyHeader bh = KeyHeaderFromFile(block.data());
  // The block keeps the position where its key bytes begin, since decryption has to start there.
  // The key file already holds the position after them, 1000.
  EXPECT_EQ(bh.keyPosition, 975);
  EXPECT_EQ(bh.useCount, 42);
  EXPECT_EQ(std::memcmp(block.data() + 100, file.data() + 100, 124), 0);
  for (size_t i = 0; i < 25; ++i) {
    // For i = 0 the key byte is 975 * 7 + 3 = 6828, or 0xAC modulo 256, and '0' is 0x30, so the
    // block byte is 0x9C.
    ASSERT_EQ(block.data()[224 + i], static_cast<uint8_t>(data[i] ^ material[975 + i])) << i;
  }

  EnvelopeBuffer plain(&env_);
  ASSERT_EQ(cipher_.Decrypt(block.data(), block.size(), plain.out_data(), plain.out_size()), 0);
  EXPECT_EQ(S(plain.data(), plain.size()), data);

  // Used up: every later encryption is refused and the key file stays as it is, even for one byte.
  const std::string usedUp = ReadFile(path_);
  EnvelopeBuffer refused(&env_);
  EXPECT_EQ(cipher_.Encrypt(reinterpret_cast<const uint8_t*>(data.data()), 1, refused.out_data(),
                            refused.out_size(), key_.get()), -8);
  // A refused encryption still yields a buffer of the full block size, here 224 + 1, filled with
  // spaces.
  EXPECT_EQ(S(refused.data(), refused.size()), std::string(224 + 1, ' '));
  EXPECT_EQ(ReadFile(path_), usedUp);
}

TEST_F(PadCipherTest, StoredBlocksWhoseKeyBytesWrappedStillDecrypt) {
  // Blocks made before encryptions stopped at the key's end took their bytes cyclically: from
  // the start to the end, then from 0 again, and a block longer than the key repeated it. Both
  // the copying and the in-place decryption give the data back; a key longer than a read piece
  // (64 KiB) is read in pieces across its end.
  struct Case {
    const char* what;
    int32_t keyLength;
    int32_t start;
    size_t n;
  } cases[] = {
      {"wraps once", 1000, 990, 25},
      {"starts at the end", 1000, 1000, 10},
      {"longer than the key", 1000, 500, 2600},
      {"a one-byte key", 1, 0, 70000},
      {"a long key, in pieces across its end", 100000, 90000, 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t length = static_cast<size_t>(c.keyLength);
    const std::vector<uint8_t> material = Material(length);
    Key({.name = "Master", .keyLength = c.keyLength, .material = material});
    std::string data(c.n, '\0');
    for (size_t i = 0; i < c.n; ++i) data[i] = static_cast<char>(i * 13 + 1);
    // Encrypt refuses to run past the key's end, so the block is built by hand from the key file's
    // own header, which gives Decrypt the right name and year.
    std::string block = ReadFile(path_).substr(0, kKeyHeaderSize);
    StoreBigEndianSigned32(reinterpret_cast<uint8_t*>(block.data()) + kOffsetKeyPosition, c.start);
    // A start equal to the key length is legal in a stored block and means that the next byte is
    // byte 0.
    const size_t first = c.keyLength == c.start ? 0 : static_cast<size_t>(c.start);
    // With length 1000 and start 990, 25 data bytes use key bytes 990 to 999 and then 0 to 14.
    // With start 500, 2600 data bytes use 500 to the end, the whole key twice, then its first 100
    // bytes.
    for (size_t i = 0; i < c.n; ++i) block += static_cast<char>(data[i] ^ material[(first + i) % length]);
    const std::string keyBefore = ReadFile(path_);
    EnvelopeBuffer plain(&env_);
    ASSERT_EQ(cipher_.Decrypt(reinterpret_cast<const uint8_t*>(block.data()), block.size(),
                              plain.out_data(), plain.out_size()), 0);
    EXPECT_TRUE(S(plain.data(), plain.size()) == data);
    // Must come after Decrypt, because it overwrites the block's data that Decrypt reads. The
    // header's space stays in front, so the plain data begins at byte 224.
    ASSERT_EQ(cipher_.DecryptInPlace(reinterpret_cast<uint8_t*>(block.data()), block.size()), 0);
    EXPECT_TRUE(block.substr(kKeyHeaderSize) == data);
    EXPECT_EQ(ReadFile(path_), keyBefore);
  }
}

TEST_F(PadCipherTest, InPlaceEncryptionMakesTheSameBlockAndSpacesWhenRefused) {
  // More data than one key piece, from a key position that is not a piece boundary.
  const size_t n = 150001;
  // The 150001 bytes span two full 64 KiB pieces and part of a third, with values that change
  // along the way, so a piece that restarts at the wrong offset shows up.
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 31 + 5);
  const KeySpec dupont{.name = "dupont", .keyLength = 400000, .keyPosition = 12345, .useCount = 3,
                     .material = Material(400000)};
  Key(dupont);
  EnvelopeBuffer copied(&env_);
  ASSERT_EQ(cipher_.Encrypt(reinterpret_cast<const uint8_t*>(data.data()), n, copied.out_data(),
                            copied.out_size(), key_.get()), 0);
  // Without this reset the second encryption would start at 12345 + 150001 = 162346 and the two
  // blocks could not be equal.
  Key(dupont);  // the same key file again, as it was
  // The caller reserves the header's space in front of the data. The length passed below counts
  // the data alone, and the filler must be replaced by the header.
  std::string block = std::string(kKeyHeaderSize, 'x') + data;
  ASSERT_EQ(cipher_.EncryptLockedInPlace(reinterpret_cast<uint8_t*>(block.data()), n, key_.get()), 0);
  EXPECT_TRUE(block == S(copied.data(), copied.size()));
  EXPECT_EQ(Header().keyPosition, static_cast<int32_t>(12345 + n));

  // Too few key bytes left: refused before any is used, and the block is spaces.
  Key({.name = "dupont", .keyLength = 1000, .keyPosition = 990, .material = Material(1000)});
  const std::string before = ReadFile(path_);
  // Eleven bytes from position 990 would end at 1001, one past the key's length of 1000.
  std::string refused = std::string(kKeyHeaderSize, 'x') + std::string(11, 'd');
  EXPECT_EQ(cipher_.EncryptLockedInPlace(reinterpret_cast<uint8_t*>(refused.data()), 11, key_.get()), -8);
  EXPECT_EQ(refused, std::string(kKeyHeaderSize + 11, ' '));
  EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(PadCipherTest, ConsecutiveEncryptionsUseFreshKeyBytes) {
  Key({.name = "dupont", .keyLength = 4096, .keyPosition = 100, .useCount = 7});
  // XOR with zero leaves the key bytes themselves in the block, so comparing two block bodies
  // compares the key bytes they used.
  const uint8_t data[50] = {};
  EnvelopeBuffer first(&env_), second(&env_);
  ASSERT_EQ(cipher_.Encrypt(data, 50, first.out_data(), first.out_size(), key_.get()), 0);
  // The key is not rewritten in between, so this call must pick up the position and count that the
  // first one stored: 100 becomes 150, then 200, and the count goes from 7 to 8 to 9.
  ASSERT_EQ(cipher_.Encrypt(data, 50, second.out_data(), second.out_size(), key_.get()), 0);
  const KeyHeader a = KeyHeaderFromFile(first.data()), b = KeyHeaderFromFile(second.data());
  EXPECT_EQ(a.keyPosition, 100);
  EXPECT_EQ(b.keyPosition, 150);
  EXPECT_EQ(a.useCount, 8);
  EXPECT_EQ(b.useCount, 9);
  EXPECT_NE(std::memcmp(first.data() + 224, second.data() + 224, 50), 0);
  EXPECT_EQ(Header().keyPosition, 200);
}

// An empty encryption still counts as a use but leaves the position alone, even when the key is
// used up. A use count of INT32_MAX goes on to 0 instead of turning negative.
TEST_F(PadCipherTest, PositionAndCountEdges) {
  struct Case {
    const char* what;
    int32_t length, position, useCount;
    size_t n;
    int32_t nextPosition, nextUseCount;
  } cases[] = {
      {"nothing to encrypt", 1000, 500, 3, 0, 500, 4},
      {"nothing to encrypt with a used-up key takes no byte", 1000, 1000, 3, 0, 1000, 4},
      {"use count overflow", 1000, 0, INT32_MAX, 1, 1, 0},
      {"ends exactly at the end", 100, 90, 0, 10, 100, 1},
      {"the whole key at once", 3, 0, 0, 3, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> material = Material(static_cast<size_t>(c.length));
    Key({.name = "Master", .keyLength = c.length, .keyPosition = c.position, .useCount = c.useCount,
         .material = material});
    // With no elements data() may be null, so the empty cases also require Encrypt to accept such
    // a pointer with length 0.
    std::vector<uint8_t> data(c.n, 0x5A);
    EnvelopeBuffer block(&env_);
    ASSERT_EQ(cipher_.Encrypt(data.data(), c.n, block.out_data(), block.out_size(), key_.get()), 0);
    EXPECT_EQ(block.size(), 224 + c.n);
    EXPECT_EQ(Header().keyPosition, c.nextPosition);
    EXPECT_EQ(Header().useCount, c.nextUseCount);
    for (size_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(block.data()[224 + i], 0x5A ^ material[static_cast<size_t>(c.position) + i]) << i;
    }
  }
}

// Each case asks for 200 bytes. Header values that cannot cover them give -8: from position 801
// they would end at 1001 of 1000. In the last case the header allows 700 + 200 = 900, but the file
// holds 850 key bytes, so the read fails with -1.
TEST_F(PadCipherTest, KeysThatCannotSupplyKeyBytesAreRefused) {
  struct Case {
    const char* what;
    int32_t length, position;
    size_t materialBytes;
    Status status;
  } cases[] = {
      {"no key material", 0, 0, 0, -8},
      {"negative length", -5, 0, 0, -8},
      {"position past the end", 100, 101, 100, -8},
      {"negative position", 100, -1, 100, -8},
      {"one byte more than is left", 1000, 801, 1000, -8},
      {"used up", 1000, 1000, 1000, -8},
      {"longer than the whole key", 150, 0, 150, -8},
      {"material shorter than its length", 1000, 700, 850, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Key({.name = "Master", .keyLength = c.length, .keyPosition = c.position, .useCount = 5,
         .material = Material(c.materialBytes)});
    if (c.materialBytes == 0) {  // MakeKey writes no material for these
      ASSERT_EQ(ReadFile(path_).size(), kKeyHeaderSize);
    }
    const std::string before = ReadFile(path_);
    uint8_t data[200] = {};
    EnvelopeBuffer block(&env_);
    EXPECT_EQ(cipher_.Encrypt(data, sizeof data, block.out_data(), block.out_size(), key_.get()), c.status);
    // This covers the short-material case too, where the failure appears while key bytes are read:
    // the stored position and count must end up as they were.
    EXPECT_EQ(ReadFile(path_), before) << "a refused key must not move";
  }
}

TEST_F(PadCipherTest, MissingOrShortKeyFileFails) {
  KeyFile missing;
  ASSERT_EQ(missing.Init(&env_), 0);
  ASSERT_EQ(missing.SetPath({dir_.path(), "Clefs/none.126"}), 0);
  const uint8_t data[4] = {'d', 'a', 't', 'a'};
  EnvelopeBuffer block(&env_);
  EXPECT_EQ(cipher_.Encrypt(data, 4, block.out_data(), block.out_size(), &missing), -1);
  // A failed block is all spaces: neither key bytes nor the data show through.
  EXPECT_EQ(S(block.data(), block.size()), std::string(224 + 4, ' '));

  // A file of 100 bytes cannot hold the 224-byte header, so it fails with the same -1 as a missing
  // file.
  ASSERT_TRUE(WriteFile(dir_.path() + "short", std::string(100, 'x')));
  KeyFile shortKey;
  ASSERT_EQ(shortKey.Init(&env_), 0);
  ASSERT_EQ(shortKey.SetPath({dir_.path(), "short"}), 0);
  // Reuses a buffer that already holds the first failed block. TearDown reports it if that earlier
  // memory is not released.
  EXPECT_EQ(cipher_.Encrypt(data, 4, block.out_data(), block.out_size(), &shortKey), -1);
  EXPECT_EQ(ReadFile(dir_.path() + "short"), std::string(100, 'x'));
}

TEST_F(PadCipherTest, DecryptFailures) {
  Key({.name = "Master", .keyLength = 1000});
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EnvelopeBuffer block(&env_);
  ASSERT_EQ(cipher_.Encrypt(data, 10, block.out_data(), block.out_size(), key_.get()), 0);
  const std::string good = S(block.data(), block.size());

  // Takes the block by value and frees its output before returning, so a case hands back just the
  // status and the output length.
  auto decrypt = [&](std::string b, size_t* outLength) {
    EnvelopeBuffer out(&env_);
    const Status st = cipher_.Decrypt(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out.out_data(),
                                      out.out_size());
    *outLength = out.size();
    return st;
  };
  // Starts at a value no case expects, so the zero checked below must come from the call.
  size_t n = 99;
  // One byte less than a header gives -4 and an empty output.
  EXPECT_EQ(decrypt(good.substr(0, 223), &n), -4);
  EXPECT_EQ(n, 0u);

  std::string v2 = good;
  StoreBigEndianSigned32(reinterpret_cast<uint8_t*>(v2.data()), 2);
  EXPECT_EQ(decrypt(v2, &n), -6);
  EXPECT_EQ(n, 0u);

  std::string farPosition = good;
  // 1001 is the first position past a 1000-byte key. Position 1000 would be accepted, as it stands
  // for byte 0 in stored blocks.
  StoreBigEndianSigned32(reinterpret_cast<uint8_t*>(farPosition.data()) + kOffsetKeyPosition, 1001);
  EXPECT_EQ(decrypt(farPosition, &n), -8);
  StoreBigEndianSigned32(reinterpret_cast<uint8_t*>(farPosition.data()) + kOffsetKeyPosition, -1);
  EXPECT_EQ(decrypt(farPosition, &n), -8);

  // A header alone is a valid empty block.
  EXPECT_EQ(decrypt(good.substr(0, 224), &n), 0);
  EXPECT_EQ(n, 0u);

  // The named key is missing: -5, and the data comes back as spaces.
  std::string otherYear = good;
  // The year is stored at byte 4. With 2031 the block asks for a key file that is not in the
  // folder, though its name and data are intact.
  StoreBigEndianSigned32(reinterpret_cast<uint8_t*>(otherYear.data()) + 4, 2031);
  EnvelopeBuffer spaces(&env_);
  EXPECT_EQ(cipher_.Decrypt(reinterpret_cast<const uint8_t*>(otherYear.data()), otherYear.size(),
                            spaces.out_data(), spaces.out_size()), -5);
  // Unlike a block with a bad header, which gives no output, a missing key gives spaces in the
  // length of the data.
  EXPECT_EQ(S(spaces.data(), spaces.size()), std::string(10, ' '));
}

TEST_F(PadCipherTest, DecryptReadsOnlyAndLeavesTheBlockAsItWas) {
  Key({.name = "dupont", .keyLength = 512, .keyPosition = 17});
  // \xE9 is a single byte above 127, so the text is not valid UTF-8 and must pass through as plain
  // bytes.
  const std::string data = "texte \xE9 chiffrer";
  EnvelopeBuffer block(&env_);
  ASSERT_EQ(cipher_.Encrypt(reinterpret_cast<const uint8_t*>(data.data()), data.size(), block.out_data(),
                            block.out_size(), key_.get()), 0);
  const std::string keyBefore = ReadFile(path_);
  const std::string blockBefore = S(block.data(), block.size());
  // A second round gives the same result only if the first one used up no key bytes and left the
  // block alone.
  for (int round = 0; round < 2; ++round) {
    EnvelopeBuffer plain(&env_);
    ASSERT_EQ(cipher_.Decrypt(block.data(), block.size(), plain.out_data(), plain.out_size()), 0) << round;
    EXPECT_EQ(S(plain.data(), plain.size()), data);
  }
  EXPECT_EQ(S(block.data(), block.size()), blockBefore);
  EXPECT_EQ(ReadFile(path_), keyBefore);
}

TEST_F(PadCipherTest, BlockNamingAKeyOutsideTheKeyFolderIsRefused) {
  // A key file whose header names "../evil" encrypts fine, but its blocks must not reach a file
  // outside Clefs, even when one is there under that name.
  Key({.name = "../evil", .keyLength = 256, .fileName = "evil.126"});
  // MakeKey writes into a Clefs folder under the one it is given, so the two steps up from
  // Clefs/Clefs lead to evil.126 beside the real Clefs, where "../evil" points. The file has to
  // exist there, because -5 is also the status for a missing key and would otherwise prove
  // nothing.
  ASSERT_TRUE(MakeKey(dir_.path() + "Clefs/", {.name = "x", .year = 2026, .keyLength = 256,
                                               .fileName = "../../evil.126"}).size() > 0);
  const uint8_t data[8] = {};
  EnvelopeBuffer block(&env_), plain(&env_);
  // Succeeds because Encrypt opens the key by the path set on the KeyFile. The name in the header
  // matters once a block is decrypted.
  ASSERT_EQ(cipher_.Encrypt(data, 8, block.out_data(), block.out_size(), key_.get()), 0);
  EXPECT_EQ(cipher_.Decrypt(block.data(), block.size(), plain.out_data(), plain.out_size()), -5);
}

TEST_F(PadCipherTest, KeyComments) {
  Key({.name = "Master", .year = 2007, .keyLength = 64, .useCount = 12});
  char text[kKeyCommentCapacity];
  EXPECT_EQ(cipher_.GetKeyComment(text, key_.get()), 0);
  EXPECT_STREQ(text, "$KORVALIN initial, clef v1 Master.107 MID 12\r\n");

  // A name length of 0 is not a failed call: the status is 0 and the error shows in the text
  // alone.
  Key({.name = "noname", .keyLength = 64, .keyNameLength = 0});
  EXPECT_EQ(cipher_.GetKeyComment(text, key_.get()), 0);
  EXPECT_STREQ(text, "Erreur Clef\r\n");

  Key({.name = std::string(32, 'n'), .year = 2026, .keyLength = 64, .keyNameLength = 45});
  std::string file = ReadFile(path_);
  // The name continues from its first 32 bytes into bytes 80 to 87 of the header. The stated
  // length of 45 is cut to 40, which gives 32 times n and then ABCDEFGH.
  std::memcpy(file.data() + 80, "ABCDEFGH", 8);
  ASSERT_TRUE(WriteFile(path_, file));
  EXPECT_EQ(cipher_.GetKeyComment(text, key_.get()), 0);
  EXPECT_EQ(std::string(text), "$KORVALIN initial, clef v1 " + std::string(32, 'n') + "ABCDEFGH.126 MID 0\r\n");

  KeyFile missing;
  ASSERT_EQ(missing.Init(&env_), 0);
  ASSERT_EQ(missing.SetPath({dir_.path(), "nothing"}), 0);
  EXPECT_EQ(cipher_.GetKeyComment(text, &missing), -1);
  // The text is set on failure as well, so a caller that ignores the status does not show the
  // previous key's comment.
  EXPECT_STREQ(text, "Erreur Clef\r\n");

  EnvelopeBuffer block(&env_);
  uint8_t data[1] = {0};
  Key({.name = "dupont", .keyLength = 64});
  ASSERT_EQ(cipher_.Encrypt(data, 1, block.out_data(), block.out_size(), key_.get()), 0);
  // Room for the longest name, 40 characters, and the terminating zero.
  char name[41];
  EXPECT_EQ(cipher_.GetBlockKeyName(block.data(), block.size(), name), 0);
  EXPECT_STREQ(name, "dupont");
  EXPECT_EQ(cipher_.GetBlockKeyName(block.data(), 223, name), -4);
}

TEST_F(PadCipherTest, Identify) {
  char text[8];
  EnvelopeBuffer out(&env_);
  EXPECT_EQ(cipher_.Identify(1, 2, out.out_data(), out.out_size(), text), 0);
  EXPECT_STREQ(text, "HELDOR");
  EXPECT_EQ(out.size(), 10u);
  // The buffer version is padded with spaces to 10 bytes and has no terminator, while text holds
  // the same word as a C string.
  EXPECT_EQ(S(out.data(), 10), "HELDOR    ");
}

}  // namespace
}  // namespace korvalin
