// The four message methods through the loaded plug-in: encrypted texts that decrypt back to the
// sender's message, and ByRef results that are replaced on every path.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/plugin_fixture.h"
#include "tests/support/method_cases.h"
#include "tests/support/temp_dir.h"
#include "tools/key_maker.h"

namespace korvalin::testing {
namespace {

using korvalin::tools::MakeKey;

constexpr char kUser[] = "Dupont";
// The byte E9 lies outside ASCII and must come back from decryption unchanged. The hex escape ends
// there because the next letter is not a hex digit.
constexpr char kTo[] = "dr.b\xE9rard@cabinet.fr";
constexpr char kCc[] = "secr\xE9tariat@cabinet.fr";
constexpr char kBcc[] = "";

// Builds the destinations as decryption hands them back in param. With the constants above that is
// 11 + 20 + 1 + 22 + 1 + 0 + 9 = 64 bytes, and the empty last address leaves a comma right before
// #DESTEND#.
std::string DestinationsBlock() {
  return std::string("#DESTBEGIN#") + kTo + "," + kCc + "," + kBcc + "#DESTEND#";
}

class MessageMethodsTest : public PluginTest {
 protected:
  // Encryption uses up key bytes, so both keys get 1048576 of them, enough to keep the round trips
  // from running short. The base SetUp comes first, and the keys go into this test's own
  // directory, which the calls pass as an argument.
  void SetUp() override {
    PluginTest::SetUp();
    master_ = MakeKey(dir_.path(), {.name = "Master", .keyLength = 1 << 20});
    user_ = MakeKey(dir_.path(), {.name = kUser, .keyLength = 1 << 20});
    ASSERT_FALSE(master_.empty());
    ASSERT_FALSE(user_.empty());
  }

  // The order is that of the declaration, and tests overwrite entries by index: 0 is the message,
  // 3 the key directory, 5 the second address. The ByRef slot starts as "old" so that a result
  // left untouched can be told from one replaced by the empty string.
  std::vector<HostArg> EncryptArgs(const std::string& message, const char* initial = "old") {
    return {HostArg::String(message), HostArg::ByRef(initial), HostArg::String(kUser),
            HostArg::String(dir_.path()), HostArg::String(kTo), HostArg::String(kCc),
            HostArg::String(kBcc)};
  }
  CallResult Encrypt(const std::string& message) {
    return host_.Call("RBKorvaliner", EncryptArgs(message));
  }
  // This method takes the same seven arguments and then the param as an eighth.
  CallResult EncryptPerso(const std::string& message, const std::string& param) {
    auto args = EncryptArgs(message);
    args.push_back(HostArg::String(param));
    return host_.Call("RBKorvalinerPerso", args);
  }
  // Takes a HostArg rather than a string so that a test can also pass a null handle.
  CallResult Decrypt(const HostArg& text) {
    return host_.Call("RBKorDecrypter",
                      {text, HostArg::ByRef("old"), HostArg::String(dir_.path())});
  }
  CallResult DecryptParam(const HostArg& text) {
    return host_.Call("RBKorDecrypterParam", {text, HostArg::ByRef("old"),
                                              HostArg::String(dir_.path()),
                                              HostArg::ByRef("old param")});
  }
  // EncryptedText encrypts |message| and returns the text, failing the test on any error.
  std::string EncryptedText(const std::string& message) {
    // ASSERT macros return without a value and cannot be used in a function that returns a string.
    // A failed call therefore goes on to the return, and callers check for an empty text
    // themselves.
    const CallResult r = Encrypt(message);
    EXPECT_TRUE(r.called) << r.error;
    EXPECT_EQ(r.result, 0);
    return r.Ref("resultat").bytes;
  }

  TempDir dir_;
  std::string master_;
  std::string user_;
};

TEST_F(MessageMethodsTest, RoundTripWithoutParam) {
  for (const MessageRoundTrip& c : kMessageRoundTrips) {
    SCOPED_TRACE(c.what);
    const CallResult encrypted = Encrypt(c.message);
    ASSERT_TRUE(encrypted.called) << encrypted.error;
    ASSERT_EQ(encrypted.result, 0);
    const std::string text = encrypted.Ref("resultat").bytes;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the whole text.
    EXPECT_EQ(text.rfind("$KORVALIN", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("\r\n\r\n#BINASCII1#\r\n"), std::string::npos);

    const CallResult plain = Decrypt(HostArg::String(text));
    ASSERT_TRUE(plain.called) << plain.error;
    EXPECT_EQ(plain.result, 0);
    // The result is compared with the body from the table, not with the message that was sent, so
    // a row can state a difference between the two.
    EXPECT_EQ(plain.Ref("resultat").bytes, c.body);

    const CallResult withTail = DecryptParam(HostArg::String(text));
    ASSERT_TRUE(withTail.called) << withTail.error;
    EXPECT_EQ(withTail.result, 0);
    EXPECT_EQ(withTail.Ref("resultat").bytes, c.body);
    // Without a param of its own, the message still carries its destinations, and they are all
    // that param holds.
    EXPECT_EQ(withTail.Ref("param").bytes, DestinationsBlock());
    EXPECT_TRUE(host_.faults().empty());
  }
}

TEST_F(MessageMethodsTest, RoundTripWithParam) {
  const std::string params[] = {"", "ID=4711;urgent", "param\xE9tre\r\nsuite"};
  const std::string paramsRead[] = {"", "ID=4711;urgent", "param\xE9tre\r\nsuite"};
  for (const MessageRoundTrip& c : kMessageRoundTrips) {
    for (size_t p = 0; p < std::size(params); ++p) {
      SCOPED_TRACE(std::string(c.what) + ", param " + std::to_string(p));
      const CallResult encrypted = EncryptPerso(c.message, params[p]);
      ASSERT_TRUE(encrypted.called) << encrypted.error;
      ASSERT_EQ(encrypted.result, 0);
      const std::string text = encrypted.Ref("resultat").bytes;

      const CallResult withTail = DecryptParam(HostArg::String(text));
      EXPECT_EQ(withTail.result, 0);
      EXPECT_EQ(withTail.Ref("resultat").bytes, c.body);
      // The param follows #DESTEND# with no separator, as in "#DESTEND#ID=4711;urgent". An empty
      // param leaves the block alone.
      EXPECT_EQ(withTail.Ref("param").bytes, DestinationsBlock() + paramsRead[p]);

      const CallResult plain = Decrypt(HostArg::String(text));
      EXPECT_EQ(plain.result, 0);
      EXPECT_EQ(plain.Ref("resultat").bytes, c.body);
    }
  }
}

// A null handle is the empty text: an empty message encrypts, and decrypts to an empty body.
TEST_F(MessageMethodsTest, NullHandlesAreEmptyTexts) {
  auto args = EncryptArgs("");
  // Entries 0 and 5 are the message and the second address. With that address null and the last
  // one empty, the expected block has two commas in a row before #DESTEND#.
  args[0] = HostArg::NullString();
  args[5] = HostArg::NullString();
  const CallResult encrypted = host_.Call("RBKorvaliner", args);
  ASSERT_TRUE(encrypted.called) << encrypted.error;
  ASSERT_EQ(encrypted.result, 0);
  const CallResult decrypted = DecryptParam(HostArg::String(encrypted.Ref("resultat").bytes));
  EXPECT_EQ(decrypted.result, 0);
  EXPECT_EQ(decrypted.Ref("resultat").bytes, "");
  EXPECT_EQ(decrypted.Ref("param").bytes,
            std::string("#DESTBEGIN#") + kTo + ",," + kBcc + "#DESTEND#");

  // As an encrypted text, the null handle gets the status of a text without armour, and the ByRef
  // result is still replaced.
  const CallResult none = Decrypt(HostArg::NullString());
  EXPECT_EQ(none.result, -4);
  EXPECT_TRUE(none.Ref("resultat").replaced);
  EXPECT_EQ(none.Ref("resultat").bytes, "");
}

TEST_F(MessageMethodsTest, MissingKeyOfTheYearGivesMinus43AndAnEmptyResult) {
  struct Case {
    const char* what;
    bool removeMaster;
  };
  for (const Case c : {Case{"master key missing", true}, Case{"user key missing", false}}) {
    SCOPED_TRACE(c.what);
    TempDir other;
    // Creates the one key that is to be present: the user's when the master is to be missing,
    // otherwise the master. The full pair from SetUp stays out of play because args[3] is pointed
    // at this directory.
    const std::string kept = MakeKey(other.path(), {.name = c.removeMaster ? kUser : "Master"});
    ASSERT_FALSE(kept.empty());
    const std::string keptBefore = ReadFile(kept);
    for (const char* method : {"RBKorvaliner", "RBKorvalinerPerso"}) {
      SCOPED_TRACE(method);
      std::vector<HostArg> args = EncryptArgs("Bonjour");
      args[3] = HostArg::String(other.path());
      if (std::string(method) == "RBKorvalinerPerso") args.push_back(HostArg::String("p"));
      const CallResult r = host_.Call(method, args);
      ASSERT_TRUE(r.called) << r.error;
      EXPECT_EQ(r.result, -43);
      EXPECT_TRUE(r.Ref("resultat").replaced);
      EXPECT_EQ(r.Ref("resultat").bytes, "");
    }
    // Both keys are found before either is used: the key that is there has not moved.
    EXPECT_EQ(ReadFile(kept), keptBefore);
  }
}

// "Bonjour" and the destinations of these tests take as many master key bytes as they have, and
// 224 user key bytes more. A key with fewer left refuses the message before either key moves; one
// used up exactly encrypts once and then refuses.
TEST_F(MessageMethodsTest, KeyWithTooFewBytesLeftGivesMinus8AndChangesNoKeyFile) {
  // Computed from the texts so that it follows any change to the addresses. Here it is 7 + 64 = 71
  // bytes.
  const int32_t plain = static_cast<int32_t>(std::string("Bonjour").size() + DestinationsBlock().size());
  struct Case {
    const char* what;
    int32_t masterLeft, userLeft, status;
  };
  // With 71 bytes to encrypt, the master key needs 71 and the user key 71 + 224 = 295. The rows
  // leave 70 in the master, then 294 in the user key, one byte short each time, and finally the
  // exact amounts.
  for (const Case c : {Case{"master short", plain - 1, 5000, -8},
                       Case{"user short", 5000, plain + 223, -8},
                       Case{"both used up exactly", plain, plain + 224, 0}}) {
    SCOPED_TRACE(c.what);
    // The bytes left are keyLength minus keyPosition, so 70 left means starting at 5000 - 70 =
    // 4930.
    master_ = MakeKey(dir_.path(), {.name = "Master", .keyLength = 5000,
                                    .keyPosition = 5000 - c.masterLeft});
    user_ = MakeKey(dir_.path(), {.name = kUser, .keyLength = 5000,
                                  .keyPosition = 5000 - c.userLeft});
    const std::string masterBefore = ReadFile(master_);
    const std::string userBefore = ReadFile(user_);
    const CallResult r = Encrypt("Bonjour");
    ASSERT_TRUE(r.called) << r.error;
    EXPECT_EQ(r.result, c.status);
    if (c.status != 0) {
      EXPECT_TRUE(r.Ref("resultat").replaced);
      EXPECT_EQ(r.Ref("resultat").bytes, "");
      EXPECT_EQ(ReadFile(master_), masterBefore);
      EXPECT_EQ(ReadFile(user_), userBefore);
      // The refused rows end here. What follows needs an encrypted text and applies to the exact
      // row.
      continue;
    }
    const CallResult plainText = Decrypt(HostArg::String(r.Ref("resultat").bytes));
    EXPECT_EQ(plainText.result, 0);
    EXPECT_EQ(plainText.Ref("resultat").bytes, "Bonjour");
    const std::string masterUsedUp = ReadFile(master_);
    // Even an empty message with an empty param has 64 bytes of destinations to encrypt, so a key
    // with nothing left must refuse it.
    const CallResult again = EncryptPerso("", "");
    EXPECT_EQ(again.result, -8);
    EXPECT_EQ(again.Ref("resultat").bytes, "");
    EXPECT_EQ(ReadFile(master_), masterUsedUp);
  }
}

// A key file cut short of the material its header promises fails the encryption (-1) with both
// key files as they were, even when the bytes this message takes are still there.
TEST_F(MessageMethodsTest, KeyFileShorterThanItsHeaderSaysGivesMinus1AndChangesNoKeyFile) {
  for (const bool cutMaster : {false, true}) {
    SCOPED_TRACE(cutMaster ? "master key cut" : "user key cut half-way");
    master_ = MakeKey(dir_.path(), {.name = "Master", .keyLength = 5000});
    user_ = MakeKey(dir_.path(), {.name = kUser, .keyLength = 5000});
    std::filesystem::resize_file(cutMaster ? master_ : user_, 224 + 2500);
    const std::string masterBefore = ReadFile(master_);
    const std::string userBefore = ReadFile(user_);
    const CallResult r = Encrypt("Bonjour");
    ASSERT_TRUE(r.called) << r.error;
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.Ref("resultat").bytes, "");
    EXPECT_EQ(ReadFile(master_), masterBefore);
    EXPECT_EQ(ReadFile(user_), userBefore);
  }
}

// A key file that is a pipe (no one writing to it) or a folder fails the call at once: missing
// (-43) for an encryption, no block key (-5) for a decryption; no key file moves.
TEST_F(MessageMethodsTest, KeyFileThatIsNoRegularFileFailsAtOnce) {
  const std::string text = EncryptedText("Bonjour");
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a folder");
    const std::string masterBefore = ReadFile(master_);
    std::filesystem::remove(user_);
    if (pipe) {
      ASSERT_EQ(mkfifo(user_.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(user_);
    }
    const CallResult encrypted = Encrypt("Bonjour");
    EXPECT_EQ(encrypted.result, -43);
    EXPECT_EQ(encrypted.Ref("resultat").bytes, "");
    const CallResult decrypted = Decrypt(HostArg::String(text));
    EXPECT_EQ(decrypted.result, -5);
    EXPECT_EQ(decrypted.Ref("resultat").bytes, "");
    EXPECT_EQ(ReadFile(master_), masterBefore);
    std::filesystem::remove(user_);
  }
}

// Every failure replaces every ByRef result with the empty string.
TEST_F(MessageMethodsTest, FailedDecryptionEmptiesEveryResult) {
  const std::string good = EncryptedText("Rendez-vous lundi");
  ASSERT_FALSE(good.empty());

  // One symbol of the first data group changed to another symbol of the alphabet.
  std::string damaged = good;
  const size_t start = damaged.find("#BINASCII1#\r\n");
  ASSERT_NE(start, std::string::npos);
  // The 13 is the length of the marker with its CR LF, and the 8 passes over the characters that
  // start the line.
  const size_t symbol = start + 13 + 8;
  // The replacement depends on the old symbol so that the text always changes: a '0' becomes '1'
  // and anything else becomes '0'.
  damaged[symbol] = damaged[symbol] == '0' ? '1' : '0';

  std::string cut = good.substr(0, good.find("#ENDBINASCII1#"));

  struct Case {
    const char* what;
    std::string text;
    int32_t status;
  };
  // Status -4 stands for a text in which no complete armour is found, -3 for complete armour with
  // a line that does not check out. Both decrypting methods must agree on it.
  const Case cases[] = {
      {"empty text", "", -4},
      {"plain text, no armour", "Bonjour, ceci n'est pas chiffr\xE9.\r\n", -4},
      {"armour without its end marker", cut, -4},
      {"damaged armour line", damaged, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CallResult plain = Decrypt(HostArg::String(c.text));
    ASSERT_TRUE(plain.called) << plain.error;
    EXPECT_EQ(plain.result, c.status);
    EXPECT_TRUE(plain.Ref("resultat").replaced);
    EXPECT_EQ(plain.Ref("resultat").bytes, "");

    const CallResult withTail = DecryptParam(HostArg::String(c.text));
    ASSERT_TRUE(withTail.called) << withTail.error;
    EXPECT_EQ(withTail.result, c.status);
    for (const char* ref : {"resultat", "param"}) {
      SCOPED_TRACE(ref);
      EXPECT_TRUE(withTail.Ref(ref).replaced);
      EXPECT_EQ(withTail.Ref(ref).bytes, "");
    }
  }
}

TEST_F(MessageMethodsTest, KeyRemovedAfterEncryptionGivesMinus5AndEmptyResults) {
  const std::string text = EncryptedText("Bonjour");
  ASSERT_FALSE(text.empty());
  // The user key was needed to encrypt, so it can go only now. The master key stays, which ties
  // the status to this one file.
  ASSERT_TRUE(std::filesystem::remove(user_));
  const CallResult r = DecryptParam(HostArg::String(text));
  EXPECT_EQ(r.result, -5);
  EXPECT_EQ(r.Ref("resultat").bytes, "");
  EXPECT_TRUE(r.Ref("param").replaced);
  EXPECT_EQ(r.Ref("param").bytes, "");
}

// A host that cannot build strings leaves null handles, the empty text, in the ByRef slots:
// the old contents never survive.
TEST_F(MessageMethodsTest, HostWithoutStringBuilderGetsNullResults) {
  // Must come before the string builder is withheld, since encryption hands its text back through
  // a built string.
  const std::string text = EncryptedText("Bonjour");
  HostDouble bare;
  bare.Withhold("REALBuildString");
  // Runs the plug-in's entry point again, after Withhold, so that its lookup of REALBuildString
  // finds nothing. Done in the other order, the lookup would still succeed.
  LoadedPlugin()(HostDouble::Resolver());
  const CallResult r = bare.Call(
      "RBKorDecrypterParam", {HostArg::String(text), HostArg::ByRef("old"),
                              HostArg::String(dir_.path()), HostArg::ByRef("old param")});
  ASSERT_TRUE(r.called) << r.error;
  // The decryption itself succeeds, and the status does not report that the results could not be
  // built.
  EXPECT_EQ(r.result, 0);
  for (const char* ref : {"resultat", "param"}) {
    SCOPED_TRACE(ref);
    EXPECT_TRUE(r.Ref(ref).replaced);
    EXPECT_TRUE(r.Ref(ref).isNull);
  }
}

}  // namespace
}  // namespace korvalin::testing
