// The five card methods through the loaded plug-in, with the fake card library loaded by path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/plugin_fixture.h"
#include "tests/signature/fake_card_control.h"
#include "tests/signature/recipient.h"
#include "tests/support/hex_text.h"
#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

using Lines = std::vector<std::string>;

class CardMethodsTest : public PluginTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.ready());
    PluginTest::SetUp();
  }
  CallResult SignInit() { return host_.Call("RBSignInit", {}); }
  CallResult SignMem(const HostArg& data, const HostArg& pin) {
    return host_.Call("RBSignMem", {data, HostArg::ByRef("old"), HostArg::String("msg-17"),
                                    HostArg::Integer(3), pin});
  }
  CallResult SignMem(const std::string& data, const std::string& pin) {
    return SignMem(HostArg::String(data), HostArg::String(pin));
  }
  CallResult GetX509Auth() { return host_.Call("RBGetX509Auth", {HostArg::ByRef("old")}); }
  CallResult Auth(const std::string& hex, const std::string& pin) {
    return host_.Call("RBAuth", {HostArg::String(hex), HostArg::String(pin)});
  }

  FakeCard fake_;
};

// A copy of the plug-in loaded under another name is a library fresh from loading: no card
// signer has been made in it.
TEST(CardMethodsWithoutSignerTest, FailAndEmptyTheirResults) {
  FakeCard fake;
  ASSERT_TRUE(fake.ready());
  TempDir dir;
  const std::string copy = dir.path() + "libkorvalin-fresh.so";
  std::filesystem::copy_file(KORVALIN_PLUGIN_PATH, copy);
  PluginLibrary plugin;
  std::string error;
  ASSERT_TRUE(plugin.Load(copy, &error)) << error;
  HostDouble host;
  plugin.Main()(HostDouble::Resolver());

  const HostArg s = HostArg::String("abc");
  const CallResult sign = host.Call(
      "RBSignMem", {s, HostArg::ByRef("old"), s, HostArg::Integer(0), HostArg::String("1234")});
  const CallResult cert = host.Call("RBGetX509Auth", {HostArg::ByRef("old")});
  const CallResult auth = host.Call("RBAuth", {s, HostArg::String("1234")});
  const CallResult kill = host.Call("RBSignKill", {});
  for (const CallResult* r : {&sign, &cert, &auth, &kill}) ASSERT_TRUE(r->called) << r->error;
  EXPECT_EQ(sign.result, -1);
  EXPECT_TRUE(sign.Ref("resultat").replaced);
  EXPECT_EQ(sign.Ref("resultat").bytes, "");
  EXPECT_EQ(cert.result, -1);
  EXPECT_TRUE(cert.Ref("resultat").replaced);
  EXPECT_EQ(cert.Ref("resultat").bytes, "");
  EXPECT_EQ(auth.result, -1);
  EXPECT_EQ(kill.result, 0);
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_TRUE(host.faults().empty());
}

TEST_F(CardMethodsTest, SignInitThenSignMemGivesASignatureThatVerifies) {
  const CallResult init = SignInit();
  ASSERT_TRUE(init.called) << init.error;
  ASSERT_EQ(init.result, 0);
  EXPECT_EQ(fake_.Calls(), (Lines{"1 CPS KORSIGN-0"}));

  const std::string message = "Bonjour docteur,\r\nle patient va bien.\r\n";
  const CallResult signedText = SignMem(message, "1234");
  ASSERT_TRUE(signedText.called) << signedText.error;
  EXPECT_EQ(signedText.result, 0);
  EXPECT_EQ(fake_.CallsSince(1),
            (Lines{"4 h7 0 5000", "14 h7 1234 ctx", "42 h7 ctx", "35 h7 20 500 ctx"}));
  const RecipientView view = RecipientCheck(signedText.Ref("resultat").bytes, fake_.Certificate());
  EXPECT_TRUE(view.verifies);
  EXPECT_EQ(view.text, message);
  EXPECT_EQ(view.holder, "12345");

  std::string tampered = signedText.Ref("resultat").bytes;
  tampered[3] = 'J';
  EXPECT_FALSE(RecipientCheck(tampered, fake_.Certificate()).verifies);
  EXPECT_TRUE(host_.faults().empty());
}

// An empty text is offered a 3,000-byte area and gets the whole block; a long text's area
// grows with it and the text comes back whole.
TEST_F(CardMethodsTest, SignMemAreasTakeEmptyAndLongTexts) {
  ASSERT_EQ(SignInit().result, 0);
  for (const std::string& data : {std::string(), std::string(100000, 'x')}) {
    SCOPED_TRACE(data.size());
    const CallResult r = SignMem(data, "1234");
    ASSERT_TRUE(r.called) << r.error;
    EXPECT_EQ(r.result, 0);
    const std::string text = r.Ref("resultat").bytes;
    EXPECT_EQ(text.substr(0, data.size() + 13), data + "\r\n-KorSign-\r\n");
    EXPECT_TRUE(RecipientCheck(text, fake_.Certificate()).verifies);
  }
}

// Null handles are empty texts: no PIN, so only the signature call, and the empty holder.
TEST_F(CardMethodsTest, SignMemWithNullHandles) {
  ASSERT_EQ(SignInit().result, 0);
  ASSERT_EQ(Auth(HexOf(fake_.Certificate()), "1234").result, 0);
  const size_t mark = fake_.CallCount();
  const CallResult r = SignMem(HostArg::NullString(), HostArg::NullString());
  ASSERT_TRUE(r.called) << r.error;
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(fake_.CallsSince(mark), (Lines{"35 h7 20 500 ctx"}));
  EXPECT_EQ(r.Ref("resultat").bytes.substr(0, 24), "\r\n-KorSign-\r\nM0N0V001:\r\n");
}

TEST_F(CardMethodsTest, SignMemFailureGivesAnEmptyResult) {
  ASSERT_EQ(SignInit().result, 0);
  fake_.setSignatureLength(373);
  const CallResult tooLong = SignMem("Bonjour", "1234");
  EXPECT_EQ(tooLong.result, -1);
  EXPECT_TRUE(tooLong.Ref("resultat").replaced);
  EXPECT_EQ(tooLong.Ref("resultat").bytes, "");
  fake_.setSignatureLength(-1);
  const CallResult wrongPin = SignMem("Bonjour", "4321");
  EXPECT_EQ(wrongPin.result, kFakeStatusWrongPin);
  EXPECT_EQ(wrongPin.Ref("resultat").bytes, "");
}

TEST_F(CardMethodsTest, GetX509AuthAndAuth) {
  ASSERT_EQ(SignInit().result, 0);
  const CallResult cert = GetX509Auth();
  ASSERT_TRUE(cert.called) << cert.error;
  EXPECT_EQ(cert.result, 0);
  const std::string hex = cert.Ref("resultat").bytes;
  EXPECT_EQ(hex, HexOf(fake_.Certificate()));
  EXPECT_EQ(Auth(hex, "1234").result, 0);
  EXPECT_EQ(Auth(hex, "").result, -1);
  EXPECT_EQ(Auth(hex, "9999").result, kFakeStatusWrongPin);

  // The 5,000-byte area takes a certificate of 2,499 bytes, not one of 2,500.
  const std::vector<uint8_t> largest(2499, 0xC3);
  fake_.setCertificate(largest.data(), largest.size());
  const CallResult fits = GetX509Auth();
  EXPECT_EQ(fits.result, 0);
  EXPECT_EQ(fits.Ref("resultat").bytes.size(), 4998u);
  const std::vector<uint8_t> tooLarge(2500, 0xC3);
  fake_.setCertificate(tooLarge.data(), tooLarge.size());
  const CallResult refused = GetX509Auth();
  EXPECT_EQ(refused.result, -1);
  EXPECT_TRUE(refused.Ref("resultat").replaced);
  EXPECT_EQ(refused.Ref("resultat").bytes, "");
}

// RBSignKill closes the connection but keeps the signer: the library then answers for the
// closed connection; a second RBSignInit makes a fresh signer with a new connection.
TEST_F(CardMethodsTest, SignKillKeepsTheSignerAndSignInitReplacesIt) {
  ASSERT_EQ(SignInit().result, 0);
  const CallResult kill = host_.Call("RBSignKill", {});
  ASSERT_TRUE(kill.called) << kill.error;
  EXPECT_EQ(kill.result, 0);
  EXPECT_EQ(fake_.Calls().back(), "2 h7");
  EXPECT_EQ(SignMem("Bonjour", "1234").result, kFakeStatusNoConnection);
  EXPECT_EQ(GetX509Auth().result, kFakeStatusNoConnection);

  ASSERT_EQ(SignInit().result, 0);
  EXPECT_EQ(fake_.Calls().back(), "1 CPS KORSIGN-0");
  const CallResult again = SignMem("Bonjour", "1234");
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(fake_.Calls().back(), "35 h8 20 500 ctx");
}

// A PIN presented to one signer, by RBSignMem or RBAuth, never lets the next signer sign: a second
// RBSignInit without RBSignKill closes the earlier connection first, which ends the card's
// login, and a signer that was killed already is not closed twice.
TEST_F(CardMethodsTest, SignInitEndsTheEarlierSignersLogin) {
  const std::string certificate = HexOf(fake_.Certificate());
  for (const bool byAuth : {false, true}) {
    SCOPED_TRACE(byAuth ? "PIN presented by RBAuth" : "PIN presented by RBSignMem");
    fake_.reset();
    ASSERT_EQ(SignInit().result, 0);
    if (byAuth) {
      ASSERT_EQ(Auth(certificate, "1234").result, 0);
    } else {
      ASSERT_EQ(SignMem("Bonjour", "1234").result, 0);
    }
    ASSERT_EQ(SignMem("encore", "").result, 0) << "the PIN stands on its own connection";
    const size_t before = fake_.CallCount();
    ASSERT_EQ(SignInit().result, 0);
    EXPECT_EQ(fake_.CallsSince(before), (Lines{"2 h7", "1 CPS KORSIGN-0"}));
    const CallResult stolen = SignMem("Bonjour", "");
    EXPECT_EQ(stolen.result, kFakeStatusPinNeeded);
    EXPECT_EQ(stolen.Ref("resultat").bytes, "");
    EXPECT_EQ(fake_.Calls().back(), "35 h8 20 500 ctx");
    EXPECT_EQ(SignMem("Bonjour", "1234").result, 0) << "its own PIN opens it";

    ASSERT_EQ(host_.Call("RBSignKill", {}).result, 0);
    const size_t killed = fake_.CallCount();
    ASSERT_EQ(SignInit().result, 0);
    EXPECT_EQ(fake_.CallsSince(killed), (Lines{"1 CPS KORSIGN-0"}));
    EXPECT_EQ(SignMem("Bonjour", "").result, kFakeStatusPinNeeded);
    ASSERT_EQ(host_.Call("RBSignKill", {}).result, 0);
  }
}

TEST_F(CardMethodsTest, SignInitPassesUpTheLastRefusal) {
  for (int n = 0; n <= 40; ++n) {
    fake_.refuseLabel(("KORSIGN-" + std::to_string(n)).c_str(), 0xFFFF);
  }
  const CallResult init = SignInit();
  EXPECT_EQ(init.result, 65535);
  EXPECT_EQ(fake_.Calls().size(), 41u);
  EXPECT_EQ(SignMem("Bonjour", "1234").result, -1) << "no connection";
  EXPECT_EQ(fake_.Calls().size(), 41u);
}

// Without a card library the plug-in still loads and answers; the signer cannot open.
TEST_F(CardMethodsTest, SignInitWithoutCardLibrary) {
  setenv("KORVALIN_CARD_LIBRARY", "/nonexistent/libcard.so", 1);
  EXPECT_EQ(SignInit().result, -1);
  EXPECT_EQ(SignMem("Bonjour", "1234").result, -1);
  EXPECT_EQ(host_.Call("RBSignKill", {}).result, -1);
  setenv("KORVALIN_CARD_LIBRARY", KORVALIN_FAKE_CARD_PATH, 1);
  EXPECT_EQ(SignInit().result, 0);
  EXPECT_EQ(SignMem("Bonjour", "1234").result, 0);
}

// A relative KORVALIN_CARD_LIBRARY is refused as if no library were there, even when it names
// the card library from the current folder: a host started in a folder someone else can write
// to must not load a library planted there.
TEST_F(CardMethodsTest, SignInitRefusesARelativeCardLibraryPath) {
  const std::filesystem::path fake = KORVALIN_FAKE_CARD_PATH;
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(fake.parent_path());
  const std::string name = fake.filename().string();
  for (const std::string& path :
       {"./" + name, name, "../" + fake.parent_path().filename().string() + "/" + name}) {
    SCOPED_TRACE(path);
    setenv("KORVALIN_CARD_LIBRARY", path.c_str(), 1);
    EXPECT_EQ(SignInit().result, -1);
    EXPECT_EQ(SignMem("Bonjour", "1234").result, -1);
  }
  std::filesystem::current_path(saved);
  for (const std::string& call : fake_.Calls()) {
    EXPECT_NE(call.rfind("1 ", 0), 0u) << "the library was loaded and asked to open";
  }
  setenv("KORVALIN_CARD_LIBRARY", KORVALIN_FAKE_CARD_PATH, 1);
  EXPECT_EQ(SignInit().result, 0);
}

}  // namespace
}  // namespace korvalin::testing
