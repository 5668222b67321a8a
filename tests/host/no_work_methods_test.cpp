// Methods whose answer does not depend on their arguments: the six without work, and the
// stand-ins of the methods whose engines are not wired in yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/provisional_handlers.h"
#include "tests/host/plugin_fixture.h"

namespace korvalin::testing {
namespace {

using NoWorkMethodsTest = PluginTest;

const std::string kSomeInputs[] = {"", "Bonjour", std::string("a\0b", 3), "\xE9t\xE9\r\n",
                                   std::string(5000, 'x')};

TEST_F(NoWorkMethodsTest, CharacterMethodsAlwaysGiveTheEmptyString) {
  for (const char* method : {"RBMacToWin", "RBWinToMac"}) {
    for (const std::string& input : kSomeInputs) {
      SCOPED_TRACE(std::string(method) + " of " + std::to_string(input.size()) + " bytes");
      const CallResult r = host_.Call(method, {HostArg::String(input), HostArg::ByRef("old")});
      ASSERT_TRUE(r.called) << r.error;
      EXPECT_TRUE(r.Ref("resultat").replaced);
      EXPECT_EQ(r.Ref("resultat").bytes, "");
      EXPECT_TRUE(r.error.empty()) << r.error;
    }
  }
}

TEST_F(NoWorkMethodsTest, FileMethodsAlwaysFailAndLeaveTheirArgumentsAlone) {
  for (const std::string& input : kSomeInputs) {
    SCOPED_TRACE(input.size());
    const HostArg s = HostArg::String(input);
    const CallResult calls[] = {
        host_.Call("RBAppendToFile", {HostArg::FolderItem(), s}),
        host_.Call("RBWriteCryptedFile", {s, s, s}),
        host_.Call("RBWriteCryptedFile2", {s, s, s, s, s}),
    };
    for (const CallResult& r : calls) {
      ASSERT_TRUE(r.called) << r.error;
      EXPECT_EQ(r.result, -1);
    }
    const CallResult eims = host_.Call(
        "RBGetEIMSFromDest", {HostArg::FolderItem(), HostArg::ByRef(input), HostArg::ByRef("d")});
    ASSERT_TRUE(eims.called) << eims.error;
    EXPECT_EQ(eims.result, -1);
    EXPECT_FALSE(eims.Ref("from").replaced);
    EXPECT_FALSE(eims.Ref("dest").replaced);
    // Reading a folderitem as a string would show up as a fault of the double.
    EXPECT_TRUE(host_.faults().empty());
  }
}

using ProvisionalMethodsTest = PluginTest;

// Until its engine is wired in, each method answers as a failing engine: -1 where it has a
// result, and the empty string in every ByRef slot, whatever the slot held.
TEST_F(ProvisionalMethodsTest, AnswerAsAFailingEngine) {
  const HostArg s = HostArg::String("abc");
  const HostArg i = HostArg::Integer(1);
  const HostArg r = HostArg::ByRef("old");
  struct Case {
    const char* method;
    std::vector<HostArg> args;
  };
  const Case cases[] = {
      {"RBSignInit", {}},
      {"RBSignKill", {}},
      {"RBSignMem", {s, r, s, i, s}},
      {"RBGetX509Auth", {r}},
      {"RBAuth", {s, s}},
      {"RBSha1", {s, r}},
      {"RBHexadecimal", {s, r}},
      {"RBTest", {s, r}},
      {"RBKorvalinerPJ", {s, s, s, s, s, i}},
      {"RBKorDecrypterPJ", {s, s, s}},
      {"RBDHPRIM", {s, i, r, s, r, r}},
      {"RBTranslationPJ", {s, s, s, s}},
      {"RBDEMIMER", {s, s, s, s, i}},
      {"RBDeISOChaine", {s, r}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    bool provisional = false;
    for (const auto& p : korvalin::host::ProvisionalHandlers()) provisional |= c.method == std::string(p.name);
    if (!provisional) continue;  // its real handler is tested with its engine
    const CallResult result = host_.Call(c.method, c.args);
    ASSERT_TRUE(result.called) << result.error;
    if (result.hasResult) {
      EXPECT_EQ(result.result, -1);
    }
    for (const ByRefResult& ref : result.byRef) {
      SCOPED_TRACE(ref.name);
      EXPECT_TRUE(ref.replaced);
      EXPECT_EQ(ref.bytes, "");
    }
  }
}

}  // namespace
}  // namespace korvalin::testing
