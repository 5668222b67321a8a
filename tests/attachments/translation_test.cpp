/*
 * Encrypts files for one user, translates the result for another and checks the key names, sizes,
 * key use and statuses. An encrypted package has two layers, the user's key outside and the Master
 * key inside, and translation needs both. The fixture's key folder is shared by every call in a
 * test, so use counts add up over packing and translation.
 */
#include "attachments/translation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "attachments/attachments.h"
#include "attachments/binary_core.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "tests/attachments/attachment_fixture.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using attachment_testing::Content;
using attachment_testing::KeyNameOf;
using attachment_testing::Keys;
using attachment_testing::kOther;
using attachment_testing::kSender;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class TranslationTest : public ::testing::Test {
 protected:
  // Packs one file for kSender and returns the path of the result. The names are fixed: a second
  // call in the same test overwrites the first package, and extraction gives the file back as
  // report.pdf.
  std::string Packed(const std::string& content, int32_t format = 2) {
    const std::string source = work_.path() + "report.pdf";
    EXPECT_TRUE(WriteFile(source, content));
    const std::string koz = work_.path() + "a.koz";
    EXPECT_EQ(EncryptAttachments(source.c_str(), koz.c_str(), kSender, keys_.folder().c_str(),
                                 "", format, 0), 0);
    return koz;
  }
  // Both the source's keys and those of the new user are looked up in the fixture's one key
  // folder.
  Status Translate(const std::string& source, const std::string& dest, const char* user = kOther) {
    return TranslateAttachment(source.c_str(), dest.c_str(), keys_.folder().c_str(), user, 0);
  }

  Keys keys_;
  TempDir work_;
};

TEST_F(TranslationTest, NewUserKeyOutsideSameLengthSameFiles) {
  const std::string content = Content(300000, 5, true);
  const std::string koz = Packed(content);
  const std::string forOther = work_.path() + "b.koz";
  ASSERT_EQ(Translate(koz, forOther), 0);
  const std::string before = ReadFile(koz);
  const std::string after = ReadFile(forOther);
  // Each layer adds the same number of bytes whoever the user is, so a new user key leaves the
  // length as it was.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(KeyNameOf(before), kSender);
  EXPECT_EQ(KeyNameOf(after), kOther);
  EXPECT_EQ(keys_.Header(kOther).useCount, 1);
  // The Master key was used once for packing and once for translating, the new user's key only for
  // translating. The counts are read before extraction, so it plays no part in them.
  EXPECT_EQ(keys_.Header("Master").useCount, 2);
  const std::string dest = work_.path() + "out/";
  fs::create_directory(dest);
  ASSERT_EQ(ExtractAttachments(forOther.c_str(), dest.c_str(), keys_.folder().c_str(), 0), 0);
  EXPECT_TRUE(ReadFile(dest + "report.pdf") == content);
}

TEST_F(TranslationTest, SourceSizeLimitIsTwentyMillionBytes) {
  // Any double block translates: a file of N bytes is N - 448 data bytes encrypted.
  keys_.Remake(61000000, true);
  // The limit is exclusive: 19,999,999 bytes pass and 20,000,000 give -7.
  for (const auto& [size, status] : {std::pair<size_t, Status>{19999999, 0}, {20000000, -7}}) {
    SCOPED_TRACE(size);
    MessageEnvelope env;
    (void)env.Init(0);
    // For the first size this is 19,999,551 zero bytes, no package at all, which shows that
    // translation does not look at what the layers hold.
    std::string plain(size - 448, '\0');
    EnvelopeBuffer sealed(&env);
    ASSERT_EQ(crypterbinaireMem2(&env, reinterpret_cast<const uint8_t*>(plain.data()),
                                 plain.size(), sealed.out_data(), sealed.out_size(), kSender,
                                 keys_.folder().c_str(), 0), 0);
    const std::string source = work_.path() + "big";
    ASSERT_TRUE(WriteFile(source, std::string(reinterpret_cast<char*>(sealed.data()),
                                              sealed.size())));
    const std::string dest = work_.path() + "big.out";
    // The first round leaves its output under this name, and the second must not mistake it for
    // its own.
    fs::remove(dest);
    EXPECT_EQ(Translate(source, dest), status);
    EXPECT_EQ(fs::exists(dest), status == 0);
    // file_size throws when the file does not exist, so it is asked only after a success.
    if (status == 0) {
      EXPECT_EQ(fs::file_size(dest), size);
    }
  }
}

TEST_F(TranslationTest, FailuresWriteNothing) {
  const std::string koz = Packed("x");
  MessageEnvelope env;
  (void)env.Init(0);
  // Builds a block encrypted with the Master key alone. It is well formed as a single layer but
  // has no user layer around it.
  KeyFile key;
  (void)key.Init(&env);
  ASSERT_EQ(key.SetPath({keys_.Path("Master")}), 0);
  PadCipher cipher;
  (void)cipher.Init(&env);
  EnvelopeBuffer single(&env);
  ASSERT_EQ(cipher.Encrypt(reinterpret_cast<const uint8_t*>("0123456789"), 10, single.out_data(),
                           single.out_size(), &key), 0);
  const std::string oneLayer = work_.path() + "one.koz";
  ASSERT_TRUE(WriteFile(oneLayer, std::string(reinterpret_cast<char*>(single.data()),
                                              single.size())));
  const std::string dest = work_.path() + "dest.koz";
  const struct {
    const char* what;
    std::string source;
    const char* user;
    Status status;  // 1: any failure
  } cases[] = {
      {"user key of the year missing", koz, "nobody", -43},
      {"source missing", work_.path() + "missing", kOther, -43},
      {"one layer only", oneLayer, kOther, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Status status = Translate(c.source, dest, c.user);
    // 1 only marks a case in the table whose exact status is not fixed.
    if (c.status == 1) {
      EXPECT_NE(status, 0);
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_FALSE(fs::exists(dest));
  }
  // A destination that already exists must survive a failure with its content, so it can't be
  // emptied or opened for writing before the keys are found.
  ASSERT_TRUE(WriteFile(dest, "kept"));
  EXPECT_EQ(Translate(koz, dest, "nobody"), -43);
  EXPECT_EQ(ReadFile(dest), "kept");
  // The source and the user are good here and only the destination's folder is missing, so the
  // failure comes from writing.
  EXPECT_EQ(Translate(koz, work_.path() + "no/such/dir/x"), -13);
}

}  // namespace
}  // namespace korvalin
