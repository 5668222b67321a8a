// CardSigner against the fake card library, loaded by path the way the signer loads the real one:
// the exact call sequences, the card's statuses passed up, the buffer limits, and signatures that
// a recipient verifies.
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "signature/card_signer.h"
#include "tests/signature/fake_card_control.h"
#include "tests/signature/recipient.h"

namespace korvalin::testing {
namespace {

using Lines = std::vector<std::string>;

// Each byte takes two digits, and one more character takes the NUL that ToHexText writes. The
// resize drops that NUL, so the result compares equal to a string built from C text.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text(2 * bytes.size() + 1, '\0');
  ToHexText(bytes.data(), bytes.size(), text.data());
  text.resize(2 * bytes.size());
  return text;
}

class CardSignerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.ready()); }

  // Open opens the signer and forgets the open's calls.
  void Open() {
    // A failed assertion here leaves only Open, not the test that called it. The handle 7 is the
    // one the fake hands out, and it appears as "h7" in the recorded calls.
    ASSERT_EQ(signer_->SignerOpen(), 0);
    ASSERT_EQ(signer_->handle(), 7);
    mark_ = fake_.CallCount();
  }
  // Reading the new calls also moves the mark, so each list holds only what happened since the
  // previous reading. Tests cast the result to void to drop the calls of a preparatory step.
  Lines NewCalls() {
    Lines calls = fake_.CallsSince(mark_);
    mark_ = fake_.CallCount();
    return calls;
  }
  Status Sign(const std::string& data, const char* pin, std::string* signedText,
              size_t capacity = 0) {
    // Zero stands for the capacity that is enough for the text, so a test cannot use this helper
    // to offer an area of zero bytes.
    if (capacity == 0) capacity = SignedTextCapacity(data.size());
    // The extra byte lies just past the capacity the signer is told about, so a write one byte too
    // far changes its '#'. As the whole area starts with '#', an empty result means that the
    // signer itself wrote a NUL at the start.
    std::vector<char> area(capacity + 1, '#');
    const Status status = signer_->SignText(data.c_str(), area.data(), capacity, "id", 0, pin);
    EXPECT_EQ(area[capacity], '#') << "written past the capacity";
    *signedText = std::string(area.data());
    return status;
  }
  std::string CertificateHex() { return Hex(fake_.Certificate()); }

  FakeCard fake_;  // before the signer: the signer lets go of the library first
  std::unique_ptr<CardSigner> signer_ = std::make_unique<CardSigner>();
  size_t mark_ = 0;
};

TEST_F(CardSignerTest, OpenTriesLabelsUntilOneIsAccepted) {
  // Labels 0 to 4 are refused with a non-zero status, so the sixth attempt is the first that can
  // succeed and no seventh may follow.
  for (int n = 0; n < 5; ++n) fake_.refuseLabel(("KORSIGN-" + std::to_string(n)).c_str(), 0x1234);
  EXPECT_EQ(signer_->SignerOpen(), 0);
  EXPECT_EQ(signer_->handle(), 7);
  EXPECT_EQ(fake_.Calls(), (Lines{"1 CPS KORSIGN-0", "1 CPS KORSIGN-1", "1 CPS KORSIGN-2",
                                  "1 CPS KORSIGN-3", "1 CPS KORSIGN-4", "1 CPS KORSIGN-5"}));
}

TEST_F(CardSignerTest, OpenGivesUpAfter41LabelsWithTheLastStatus) {
  Lines expected;
  for (int n = 0; n <= 40; ++n) {
    const std::string label = "KORSIGN-" + std::to_string(n);
    // Only the last label gets 65535, which tells the last status from the first. The value also
    // fills 16 bits, so it would come back as -1 if it were sign-extended on the way up.
    fake_.refuseLabel(label.c_str(), n == 40 ? 65535 : 0x0101);
    expected.push_back("1 CPS " + label);
  }
  EXPECT_EQ(signer_->SignerOpen(), 65535);
  EXPECT_EQ(signer_->handle(), 0);
  EXPECT_EQ(fake_.Calls(), expected);

  // The old content shows that a refused operation empties its output instead of leaving it alone.
  std::string text = "old";
  EXPECT_EQ(Sign("Bonjour", "1234", &text), -1);
  EXPECT_EQ(text, "");
  char cert[100] = "old";
  EXPECT_EQ(signer_->ReadAuthCertificate(cert, sizeof cert), -1);
  EXPECT_STREQ(cert, "");
  EXPECT_EQ(signer_->AuthenticateHolder(CertificateHex().c_str(), "1234"), -1);
  EXPECT_EQ(fake_.Calls(), expected) << "no card call without a connection";
}

TEST_F(CardSignerTest, LibraryThatCannotBeLoadedGivesMinusOne) {
  // Four ways to fail: the variable unset, an empty path, a file that does not exist, and a
  // library that exists but has no card operations.
  const char* paths[] = {nullptr, "", "/nonexistent/libcard.so", KORVALIN_PLUGIN_PATH};
  for (const char* path : paths) {
    SCOPED_TRACE(path != nullptr ? path : "(unset)");
    if (path == nullptr) {
      unsetenv("KORVALIN_CARD_LIBRARY");
    } else {
      setenv("KORVALIN_CARD_LIBRARY", path, 1);  // the plug-in lacks the card operations
    }
    // This signer is built after the variable changes, unlike the fixture's, so the path under
    // test applies whether it is read at construction or at opening.
    CardSigner signer;
    EXPECT_EQ(signer.SignerOpen(), -1);
    EXPECT_EQ(signer.handle(), 0);
    EXPECT_EQ(signer.SignerClose(), -1);
    char text[10] = "old";
    EXPECT_EQ(signer.SignText("Bonjour", text, sizeof text, "", 0, "1234"), -1);
    EXPECT_STREQ(text, "");
  }
  EXPECT_TRUE(fake_.Calls().empty());
}

TEST_F(CardSignerTest, NothingRunsBeforeOpen) {
  std::string text = "old";
  EXPECT_EQ(Sign("Bonjour", "1234", &text), -1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(signer_->AuthenticateHolder(CertificateHex().c_str(), "1234"), -1);
  EXPECT_TRUE(fake_.Calls().empty());
}

// With a PIN: card information, PIN, holder data, then the signature of the normalised text's
// digest, each with the context of the information read.
TEST_F(CardSignerTest, SignWithPinMakesTheFourCallsAndTheBlock) {
  Open();
  std::string signedText;
  ASSERT_EQ(Sign("Bonjour", "1234", &signedText), 0);
  // A line starts with the ordinal of the library's operation, then the handle. In the last one,
  // 20 is the length of the SHA-1 digest and 500 the room offered for the signature.
  EXPECT_EQ(NewCalls(),
            (Lines{"4 h7 0 5000", "14 h7 1234 ctx", "42 h7 ctx", "35 h7 20 500 ctx"}));

  const RecipientView view = RecipientCheck(signedText, fake_.Certificate());
  ASSERT_TRUE(view.wellFormed) << signedText;
  // A 128-byte signature makes 43 groups of four Base64 characters, the last one padded: 43 * 4 =
  // 172.
  EXPECT_EQ(view.base64.size(), 172u);
  EXPECT_EQ(signedText, "Bonjour\r\n-KorSign-\r\nM0N0V001:12345\r\n" + view.base64 +
                            "\r\n-finSign-\r\n");
  EXPECT_TRUE(view.verifies);

  uint8_t given[20];
  ASSERT_TRUE(fake_.lastDigest(given));
  uint8_t expected[20];
  // "Bonjour" has no blanks at its ends and no byte that the normalisation changes, so its digest
  // is that of the seven bytes as they stand, without the NUL.
  SHA1(reinterpret_cast<const unsigned char*>("Bonjour"), 7, expected);
  EXPECT_EQ(std::vector<uint8_t>(given, given + 20), std::vector<uint8_t>(expected, expected + 20));
}

// Without a PIN no call precedes the signature: the card relies on the PIN presented earlier on
// the connection, and the block carries the holder text of the last holder read.
TEST_F(CardSignerTest, SignWithoutPinMakesOnlyTheSignatureCall) {
  fake_.setHolderText("899700012345 DR MARTIN");
  Open();
  std::string text;
  EXPECT_EQ(Sign("Bonjour", "", &text), kFakeStatusPinNeeded) << "no PIN on this connection yet";
  EXPECT_EQ(text, "");
  EXPECT_EQ(NewCalls(), (Lines{"35 h7 20 500 ctx"}));

  // This signature presents the PIN and reads the holder. Its calls are then dropped, so that the
  // next list shows those of the second signature alone.
  ASSERT_EQ(Sign("premier", "1234", &text), 0);
  (void)NewCalls();
  ASSERT_EQ(Sign("second", "", &text), 0);
  EXPECT_EQ(NewCalls(), (Lines{"35 h7 20 500 ctx"}));
  const RecipientView view = RecipientCheck(text, fake_.Certificate());
  EXPECT_TRUE(view.verifies);
  EXPECT_EQ(view.holder, "899700012345 DR MARTIN");
  EXPECT_EQ(view.text, "second");
}

TEST_F(CardSignerTest, FirstSignatureWithoutPinHasAnEmptyHolder) {
  Open();
  // Authentication presents the PIN but does not read the holder data (there is no call 42), which
  // gives a connection that can sign while the signer has no holder text yet.
  ASSERT_EQ(signer_->AuthenticateHolder(CertificateHex().c_str(), "1234"), 0);
  std::string text;
  ASSERT_EQ(Sign("Bonjour", "", &text), 0);
  EXPECT_NE(text.find("\r\nM0N0V001:\r\n"), std::string::npos) << text;
  EXPECT_TRUE(RecipientCheck(text, fake_.Certificate()).verifies);
}

TEST_F(CardSignerTest, AuthenticateMakesTheFiveCallsAndChecksTheCertificate) {
  Open();
  const std::vector<uint8_t> cert = fake_.Certificate();
  // The last call passes the certificate's length in bytes, the same 20 as the call before, and
  // 128, the length of the answer received rather than the 512 bytes offered for it.
  EXPECT_EQ(signer_->AuthenticateHolder(Hex(cert).c_str(), "1234"), 0);
  EXPECT_EQ(NewCalls(), (Lines{"4 h7 0 5000", "14 h7 1234 ctx", "18 h7 ctx", "34 h7 20 512 ctx",
                               "36 h7 " + std::to_string(cert.size()) + " 20 128 ctx"}));

  // A certificate that is not the card's: the card's answer does not match it.
  std::vector<uint8_t> other = cert;
  // One flipped bit in the middle keeps the length, so the call sequence runs to the check, and it
  // is the check that fails.
  other[other.size() / 2] ^= 0x01;
  EXPECT_EQ(signer_->AuthenticateHolder(Hex(other).c_str(), "1234"), kFakeStatusCheckFailed);
  // An odd hexadecimal text: its last character is ignored.
  EXPECT_EQ(signer_->AuthenticateHolder((Hex(cert) + "F").c_str(), "1234"), 0);
  (void)NewCalls();

  // Unlike signing, authentication needs a PIN. The empty one makes no card call: the list below
  // holds only the two calls of the wrong PIN, which stops the sequence there.
  EXPECT_EQ(signer_->AuthenticateHolder(Hex(cert).c_str(), ""), -1);
  EXPECT_EQ(signer_->AuthenticateHolder(Hex(cert).c_str(), "0000"), kFakeStatusWrongPin);
  EXPECT_EQ(NewCalls(), (Lines{"4 h7 0 5000", "14 h7 0000 ctx"}));
}

TEST_F(CardSignerTest, ReadCertificateGivesUpperCaseHex) {
  Open();
  char text[kCertificateCapacity];
  ASSERT_EQ(signer_->ReadAuthCertificate(text, sizeof text), 0);
  EXPECT_EQ(std::string(text), CertificateHex());
  EXPECT_EQ(NewCalls(), (Lines{"4 h7 0 5000", "38 h7 A 5000 ctx"}));
}

// The card's first non-zero status ends each operation and comes back as it is, 1 to 65,535;
// the output text stays empty.
TEST_F(CardSignerTest, CardStatusesArePassedUp) {
  enum Op { kSign, kAuthenticate, kReadCertificate };
  struct Case {
    Op op;
    uint16_t ordinal;
    uint16_t status;
    size_t calls;  // the calls made, the failing one included
  };
  // Each call of each operation fails once, in the order in which the operation makes them. Values
  // such as 0x8000 and 65535 have the top bit set and must still come back positive.
  const Case cases[] = {
      {kSign, 4, 1, 1},           {kSign, 14, 0x63C2, 2},        {kSign, 42, 0x8000, 3},
      {kSign, 35, 65535, 4},      {kAuthenticate, 4, 2, 1},      {kAuthenticate, 14, 3, 2},
      {kAuthenticate, 18, 4, 3},  {kAuthenticate, 34, 5, 4},     {kAuthenticate, 36, 65535, 5},
      {kReadCertificate, 4, 6, 1}, {kReadCertificate, 38, 0xFFFE, 2},
  };
  // One connection serves all the cases, so a failed operation must also leave the signer able to
  // run the next one.
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE("operation " + std::to_string(c.op) + ", ordinal " + std::to_string(c.ordinal));
    fake_.setStatus(c.ordinal, c.status);
    std::string text = "old";
    Status status = 0;
    if (c.op == kSign) {
      status = Sign("Bonjour", "1234", &text);
    } else if (c.op == kAuthenticate) {
      status = signer_->AuthenticateHolder(CertificateHex().c_str(), "1234");
      // Authentication has no output text, so the value is set here to let the shared check below
      // pass.
      text = "";
    } else {
      char area[kCertificateCapacity] = "old";
      status = signer_->ReadAuthCertificate(area, sizeof area);
      text = area;
    }
    EXPECT_EQ(status, static_cast<Status>(c.status));
    EXPECT_EQ(text, "");
    const Lines calls = NewCalls();
    // This has to stop the test on a mismatch, because back() on an empty list is undefined.
    ASSERT_EQ(calls.size(), c.calls);
    EXPECT_EQ(calls.back().substr(0, calls.back().find(' ')), std::to_string(c.ordinal));
    // The status is put back to success, otherwise the next case could stop at this ordinal before
    // it reaches its own.
    fake_.setStatus(c.ordinal, 0);
  }
}

// What would exceed a fixed buffer is refused with -1, and nothing is written past it.
TEST_F(CardSignerTest, LimitsOfTheFixedBuffers) {
  Open();
  std::string text;
  // 372 bytes make 124 groups, 496 characters. One byte more needs 125 groups, 500 characters, and
  // is refused.
  fake_.setSignatureLength(372);
  ASSERT_EQ(Sign("Bonjour", "1234", &text), 0);
  // The empty certificate is enough here, since only the length of the Base64 part is looked at
  // and not whether the signature verifies.
  EXPECT_EQ(RecipientCheck(text, {}).base64.size(), 496u);
  fake_.setSignatureLength(373);
  EXPECT_EQ(Sign("Bonjour", "1234", &text), -1);
  EXPECT_EQ(text, "");
  fake_.setSignatureLength(600);  // more than the 500 bytes offered
  EXPECT_EQ(Sign("Bonjour", "1234", &text), -1);
  fake_.setSignatureLength(-1);

  char area[kCertificateCapacity];
  // 2,499 bytes give 4,998 digits and a NUL, 4,999 in all. The 2,500 bytes tried next would need
  // 5,001.
  const std::vector<uint8_t> big(2499, 0x30);
  fake_.setCertificate(big.data(), big.size());
  ASSERT_EQ(signer_->ReadAuthCertificate(area, sizeof area), 0);
  EXPECT_EQ(std::string(area), Hex(big));
  const std::vector<uint8_t> bigger(2500, 0x31);
  fake_.setCertificate(bigger.data(), bigger.size());
  EXPECT_EQ(signer_->ReadAuthCertificate(area, sizeof area), -1);
  EXPECT_STREQ(area, "");
  fake_.setCertificate(big.data(), 100);
  EXPECT_EQ(signer_->ReadAuthCertificate(area, 200), -1) << "200 hex digits need 201 bytes";
  EXPECT_EQ(signer_->ReadAuthCertificate(area, 201), 0);
  (void)NewCalls();

  // A PIN of 2,000 characters is refused by the signer itself, while one of 1,999 reaches the
  // card, which then rejects it as wrong.
  const std::string longPin(2000, '7');
  const std::string pin1999(1999, '7');
  EXPECT_EQ(Sign("Bonjour", longPin.c_str(), &text), -1);
  EXPECT_EQ(signer_->AuthenticateHolder(CertificateHex().c_str(), longPin.c_str()), -1);
  // The limit counts the characters of the text, so 40,001 is too long even though the last,
  // unpaired one would be ignored. 40,000 are accepted and reach the check as 20,000 bytes.
  const std::string hex40001(40001, 'A');
  EXPECT_EQ(signer_->AuthenticateHolder(hex40001.c_str(), "1234"), -1);
  EXPECT_TRUE(NewCalls().empty()) << "refused before any card call";
  EXPECT_EQ(Sign("Bonjour", pin1999.c_str(), &text), kFakeStatusWrongPin);
  const std::string hex40000(40000, 'A');
  EXPECT_EQ(signer_->AuthenticateHolder(hex40000.c_str(), "1234"), kFakeStatusCheckFailed);
  EXPECT_EQ(NewCalls().back(), "36 h7 20000 20 128 ctx");

  // One byte more than the 512 offered for the answer. The sequence must end at call 34 and not go
  // on to the check, call 36.
  fake_.setAnswerLength(513);
  EXPECT_EQ(signer_->AuthenticateHolder(CertificateHex().c_str(), "1234"), -1);
  EXPECT_EQ(NewCalls().back().substr(0, 3), "34 ") << "no check with an oversized answer";
}

// The output area: a signed text that does not fit is refused, whole, never cut.
TEST_F(CardSignerTest, SignedTextMustFitTheArea) {
  Open();
  std::string text;
  ASSERT_EQ(Sign("Bonjour", "1234", &text), 0);
  // The first signature, made with ample room, gives the exact size: the text and its NUL. The two
  // attempts below offer exactly that and one byte less.
  const size_t needed = text.size() + 1;
  std::string exact;
  EXPECT_EQ(Sign("Bonjour", "1234", &exact, needed), 0);
  EXPECT_EQ(exact, text) << "PKCS#1 v1.5 signatures are deterministic";
  EXPECT_EQ(Sign("Bonjour", "1234", &exact, needed - 1), -1);
  EXPECT_EQ(exact, "");
}

TEST_F(CardSignerTest, AfterCloseTheLibraryAnswersForTheClosedConnection) {
  Open();
  EXPECT_EQ(signer_->SignerClose(), 0);
  EXPECT_EQ(NewCalls(), (Lines{"2 h7"}));
  EXPECT_EQ(signer_->handle(), 7) << "the handle is kept";
  std::string text;
  // As the handle is kept, the signer still calls the library, and the result is the library's own
  // status rather than the -1 given before any opening. A second close behaves the same way.
  EXPECT_EQ(Sign("Bonjour", "1234", &text), kFakeStatusNoConnection);
  EXPECT_EQ(signer_->SignerClose(), kFakeStatusNoConnection);
}

// A recipient verifies the signature of the text as it was sent, and any change of one byte that
// survives the normalisation breaks it.
TEST_F(CardSignerTest, SignatureVerifiesAndOneChangedByteBreaksIt) {
  Open();
  // The literal is split after \x9C because a hexadecimal escape takes every hex digit that
  // follows, and the "d" would become part of it.
  const std::string message =
      "  \r\nCompte rendu du 22/12 : \xE9tat stable, pas d'\x9C" "d\xE8me.\r\nDr Martin \r\n";
  std::string signedText;
  ASSERT_EQ(Sign(message, "1234", &signedText), 0);
  // The message travels as it was written, not normalised. That is also why offsets found in the
  // message can be used below to change the signed text.
  ASSERT_EQ(signedText.substr(0, message.size()), message);
  const std::vector<uint8_t> cert = fake_.Certificate();
  EXPECT_TRUE(RecipientCheck(signedText, cert).verifies);

  struct Change {
    const char* what;
    size_t at;
    char to;
    bool verifies;
  };
  const Change changes[] = {
      {"a letter", 10, 'X', false},
      {"a digit of the date", message.find("22"), '3', false},
      {"an accented letter", message.find('\xE9'), 'e', false},
      {"a leading blank", 0, '\n', true},            // skipped by the normalisation
      {"one high byte for another", message.find('\x9C'), '\x8C', true},  // both become FF
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::string tampered = signedText;
    // Guards the table itself: a replacement equal to the byte already there would change nothing
    // and prove nothing.
    ASSERT_NE(tampered[c.at], c.to);
    tampered[c.at] = c.to;
    EXPECT_EQ(RecipientCheck(tampered, cert).verifies, c.verifies);
  }
}

}  // namespace
}  // namespace korvalin::testing
