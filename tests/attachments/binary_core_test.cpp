/*
 * Checks the two-pass encryption of a byte block: the master key encrypts the data, then the user
 * key encrypts that result together with its header, and decryption undoes the passes in reverse.
 * Each pass adds a 224-byte header and uses up key bytes, so the user key always gives 224 more
 * than the master key. The tests compare whole key files before and after a refusal, because
 * neither key may move when the other cannot be used. They also end by checking that the envelope
 * has no bytes left in use.
 */
#include "attachments/binary_core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "tests/attachments/attachment_fixture.h"
#include "tests/support/fixed_clock.h"

namespace korvalin {
namespace {

using attachment_testing::Content;
using attachment_testing::KeyNameOf;
using attachment_testing::Keys;
using attachment_testing::kSender;

// The pointer is valid only as long as the string, so a temporary may be passed only within the
// same call.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// bytes is a copy that outlives the envelope's buffer. nullResult says that the call set the
// pointer to null and the length to 0.
struct Outcome {
  Status status;
  std::string bytes;
  bool nullResult;
};

// result and length start with junk values, so a call that fails without resetting them cannot
// pass for nullResult. The buffer takes over the result, which is copied into the Outcome before
// the buffer is destroyed on return.
Outcome Encrypt(MessageEnvelope* env, const std::string& data, const std::string& folder,
                const char* user = kSender) {
  EnvelopeBuffer out(env);
  uint8_t* result = reinterpret_cast<uint8_t*>(1);
  size_t length = 7;
  const Status status = crypterbinaireMem2(env, Bytes(data), data.size(), &result, &length, user,
                                           folder.c_str(), 0);
  *out.out_data() = result;
  return {status, std::string(reinterpret_cast<const char*>(result), result ? length : 0),
          result == nullptr && length == 0};
}

// Works like Encrypt but takes no user name, because each header names the key that opens its
// layer.
Outcome Decrypt(MessageEnvelope* env, const std::string& data, const std::string& folder) {
  EnvelopeBuffer out(env);
  uint8_t* result = reinterpret_cast<uint8_t*>(1);
  size_t length = 7;
  const Status status =
      decrypterbinaireMem2(env, Bytes(data), data.size(), &result, &length, folder.c_str(), 0);
  *out.out_data() = result;
  return {status, std::string(reinterpret_cast<const char*>(result), result ? length : 0),
          result == nullptr && length == 0};
}

TEST(BinaryCore, RoundTripAddsTwoHeadersNamingUserThenMaster) {
  Keys keys(0, 4 << 20);
  // The four sizes share one pair of keys. The user key gives 3,149,825 data bytes plus four times
  // 224, which fits into its 4 MiB.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    MessageEnvelope env;
    (void)env.Init(0);
    const std::string data = Content(size, static_cast<uint32_t>(size));
    const Outcome sealed = Encrypt(&env, data, keys.folder());
    ASSERT_EQ(sealed.status, 0);
    ASSERT_EQ(sealed.bytes.size(), size + 448);
    EXPECT_EQ(KeyNameOf(sealed.bytes), kSender);
    // The inner header, once the outer layer is removed, names the master key.
    {
      (void)env.SetKeyFolder(keys.folder().c_str());
      // The cipher is given no key for decryption: it finds the one named in the header in the
      // folder set on env, so the folder has to be set first.
      PadCipher cipher;
      (void)cipher.Init(&env);
      EnvelopeBuffer inner(&env);
      ASSERT_EQ(cipher.Decrypt(Bytes(sealed.bytes), sealed.bytes.size(), inner.out_data(),
                               inner.out_size()), 0);
      EXPECT_EQ(KeyNameOf(std::string(reinterpret_cast<char*>(inner.data()), inner.size())),
                "Master");
    }
    const Outcome opened = Decrypt(&env, sealed.bytes, keys.folder());
    ASSERT_EQ(opened.status, 0);
    EXPECT_TRUE(opened.bytes == data);
    // The block above has closed by now, so the inner buffer is released and the outcomes hold
    // only copies.
    EXPECT_EQ(env.bytes_in_use(), 0u);
  }
}

TEST(BinaryCore, MissingKeys) {
  MessageEnvelope env;
  (void)env.Init(0);
  const std::string data = Content(100, 1);
  {
    SCOPED_TRACE("user key missing: the master key does not move either");
    Keys keys;
    std::remove(keys.Path(kSender).c_str());
    const std::string masterBefore = testing::ReadFile(keys.Path("Master"));
    // The master pass runs first, so the user key has to be checked before that pass starts, or
    // master key bytes would be spent for nothing.
    const Outcome sealed = Encrypt(&env, data, keys.folder());
    EXPECT_EQ(sealed.status, -43);
    EXPECT_TRUE(sealed.nullResult);
    EXPECT_EQ(testing::ReadFile(keys.Path("Master")), masterBefore);
  }
  {
    SCOPED_TRACE("master key missing: nothing changes");
    Keys keys;
    std::remove(keys.Path("Master").c_str());
    const std::string userBefore = testing::ReadFile(keys.Path(kSender));
    const Outcome sealed = Encrypt(&env, data, keys.folder());
    EXPECT_EQ(sealed.status, -43);
    EXPECT_TRUE(sealed.nullResult);
    EXPECT_EQ(testing::ReadFile(keys.Path(kSender)), userBefore);
  }
  {
    SCOPED_TRACE("a user name that leaves the key folder is a missing key");
    Keys keys;
    EXPECT_EQ(Encrypt(&env, data, keys.folder(), "../Clefs/dupont").status, -43);
  }
  EXPECT_EQ(env.bytes_in_use(), 0u);
}

TEST(BinaryCore, KeysWithTooFewBytesLeftRefuseBothPasses) {
  // 100 data bytes take 100 master key bytes and 324 user key bytes.
  const struct {
    const char* what;
    int32_t masterLeft, userLeft;
    Status status;
  } cases[] = {
      {"both used up exactly", 100, 324, 0},
      {"master one byte short", 99, 5000, -8},
      {"user one byte short", 5000, 323, -8},
  };
  const std::string data = Content(100, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Keys keys;
    // This replaces the key that Keys made. With 100 bytes left the position is 4900, and with 324
    // it is 4676.
    tools::MakeKey(keys.folder(), {.name = "Master", .keyLength = 5000, .keyPosition = 5000 - c.masterLeft});
    tools::MakeKey(keys.folder(), {.name = kSender, .keyLength = 5000, .keyPosition = 5000 - c.userLeft});
    const std::string masterBefore = testing::ReadFile(keys.Path("Master"));
    const std::string userBefore = testing::ReadFile(keys.Path(kSender));
    MessageEnvelope env;
    (void)env.Init(0);
    KeyUseReport report;
    uint8_t* result = nullptr;
    size_t length = 0;
    EXPECT_EQ(crypterbinaireMem2(&env, Bytes(data), data.size(), &result, &length, kSender,
                                 keys.folder().c_str(), 0, &report), c.status);
    // The report is filled in on refusal as well, so a caller can tell which key ran short and by
    // how much.
    EXPECT_EQ(report.master.left, c.masterLeft);
    EXPECT_EQ(report.master.needed, 100);
    EXPECT_EQ(report.user.needed, 324);
    if (c.status == 0) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(keys.Header("Master").keyPosition, 5000);
      EXPECT_EQ(keys.Header(kSender).keyPosition, 5000);
      // Both keys now stand at their end, yet the block still opens: decryption does not need
      // unused key bytes.
      const Outcome opened =
          Decrypt(&env, std::string(reinterpret_cast<char*>(result), length), keys.folder());
      EXPECT_EQ(opened.status, 0);
      EXPECT_TRUE(opened.bytes == data);
      // No EnvelopeBuffer holds this result, so it must be freed by hand before the check of
      // bytes_in_use.
      env.Free(&result, length);
    } else {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(testing::ReadFile(keys.Path("Master")), masterBefore);
      EXPECT_EQ(testing::ReadFile(keys.Path(kSender)), userBefore);
    }
    EXPECT_EQ(env.bytes_in_use(), 0u);
  }
}

TEST(BinaryCore, DecryptRefusesWhatIsNotADoubleBlock) {
  Keys keys;
  MessageEnvelope env;
  (void)env.Init(0);
  {
    SCOPED_TRACE("shorter than one header");
    const Outcome opened = Decrypt(&env, std::string(223, 'x'), keys.folder());
    EXPECT_EQ(opened.status, -4);
    EXPECT_TRUE(opened.nullResult);
  }
  {
    SCOPED_TRACE("one layer only: the second pass fails");
    KeyFile key;
    (void)key.Init(&env);
    ASSERT_EQ(key.SetPath({keys.Path("Master")}), 0);
    PadCipher cipher;
    (void)cipher.Init(&env);
    EnvelopeBuffer single(&env);
    // The only pass removes the Master layer and yields these 1000 bytes, which the second pass
    // then reads as a header. That failure has to drop the intermediate result and return null.
    // Its status depends on the content, so only success is ruled out.
    const std::string data = Content(1000, 3);
    ASSERT_EQ(cipher.Encrypt(Bytes(data), data.size(), single.out_data(), single.out_size(), &key),
              0);
    const Outcome opened = Decrypt(
        &env, std::string(reinterpret_cast<char*>(single.data()), single.size()), keys.folder());
    EXPECT_NE(opened.status, 0);
    EXPECT_TRUE(opened.nullResult);
  }
  {
    SCOPED_TRACE("a named key that is missing");
    const Outcome sealed = Encrypt(&env, "abc", keys.folder());
    ASSERT_EQ(sealed.status, 0);
    std::remove(keys.Path(kSender).c_str());
    // A missing key gives -5 when decrypting, but -43 when encrypting.
    EXPECT_EQ(Decrypt(&env, sealed.bytes, keys.folder()).status, -5);
  }
  EXPECT_EQ(env.bytes_in_use(), 0u);
}

TEST(BinaryCore, TraceNamesKeysAndLengthsNeverKeyBytes) {
  Keys keys;
  MessageEnvelope env;
  (void)env.Init(0);
  const std::string data = Content(1000, 4);
  EnvelopeBuffer sealed(&env), opened(&env);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(crypterbinaireMem2(&env, Bytes(data), data.size(), sealed.out_data(),
                               sealed.out_size(), kSender, keys.folder().c_str(), 1), 0);
  ASSERT_EQ(decrypterbinaireMem2(&env, sealed.data(), sealed.size(), opened.out_data(),
                                 opened.out_size(), keys.folder().c_str(), 1), 0);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  // The lengths follow the passes: 1000 + 224 = 1224 after the master key, 1224 + 224 = 1448 after
  // the user key, then back to 1224 and 1000.
  for (const std::string& line : std::vector<std::string>{"Master Key: " + keys.Path("Master") + "\n", std::string("Crypt datalen2: 1224\n"),
        "User Key: " + keys.Path(kSender) + "\n", std::string("Crypt datalen: 1448\n"),
        std::string("GetKeyComment: $KORVALIN initial, clef v1 dupont."),
        std::string("End of encoding process\n"),
        std::string("KORVALIN DECRYPTAGE - v1.01 - HELDOR\n"),
        std::string("UnCrypt datalen2: 1224\n"), std::string("UnCrypt datalen: 1000\n")}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line;
  }
  std::remove(keys.Path("Master").c_str());
  ::testing::internal::CaptureStdout();
  EnvelopeBuffer failed(&env);
  // The closing line is printed on failure too, directly after the error text.
  EXPECT_EQ(crypterbinaireMem2(&env, Bytes(data), data.size(), failed.out_data(),
                               failed.out_size(), kSender, keys.folder().c_str(), 1), -43);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "KORVALIN ERR - Crypt (Master) failed \n\rEnd of encoding process\n"),
            std::string::npos);
}

TEST(BinaryCore, JustAfterNewYearBothPassesUseTheNewYearKeys) {
  // The clock must be set before the keys are used, because Header and the encryption look for the
  // files of the current year, here five seconds into 2031.
  const testing::FixedClock clock(testing::LocalTime(2031, 1, 1, 0, 0, 5));
  Keys old(2030);
  Keys next(2031);
  MessageEnvelope env;
  (void)env.Init(0);
  const Outcome sealed = Encrypt(&env, "new year", next.folder());
  ASSERT_EQ(sealed.status, 0);
  // The outer header is not encrypted, so the year of the user key can be read directly. The use
  // count below shows that the master pass took the 2031 key too.
  const KeyHeader outer = KeyHeaderFromFile(Bytes(sealed.bytes));
  EXPECT_EQ(outer.year, 2031);
  EXPECT_EQ(next.Header("Master").useCount, 1);
  // Only last year's keys: nothing to encrypt with.
  EXPECT_EQ(Encrypt(&env, "new year", old.folder()).status, -43);
}

}  // namespace
}  // namespace korvalin
