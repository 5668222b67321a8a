// Methods whose answer does not depend on their arguments: the six without work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/plugin_fixture.h"

namespace korvalin::testing {
namespace {

using NoWorkMethodsTest = PluginTest;

// Chosen to catch a method that starts to look at its input: nothing, plain text, an embedded NUL
// kept by the explicit length 3, bytes outside ASCII with a line end, and a long text.
const std::string kSomeInputs[] = {"", "Bonjour", std::string("a\0b", 3), "\xE9t\xE9\r\n",
                                   std::string(5000, 'x')};

TEST_F(NoWorkMethodsTest, CharacterMethodsAlwaysGiveTheEmptyString) {
  for (const char* method : {"RBMacToWin", "RBWinToMac"}) {
    for (const std::string& input : kSomeInputs) {
      // The label gives the size because the contents may hold a NUL or run to 5000 bytes.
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
    // One argument fills every string parameter, so a method that began to use any of them would
    // meet each input in that place.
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
    // Unlike the character methods, which replace their ByRef result with the empty string, this
    // one must leave both slots as the caller filled them.
    EXPECT_FALSE(eims.Ref("from").replaced);
    EXPECT_FALSE(eims.Ref("dest").replaced);
    // Reading a folderitem as a string would show up as a fault of the double.
    EXPECT_TRUE(host_.faults().empty());
  }
}

}  // namespace
}  // namespace korvalin::testing
