// The host double reads declarations as a host does and refuses calls that do not match them,
// so that a handler is never run with arguments its declaration does not promise.
#include "tests/support/host_double.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/plugin_fixture.h"

namespace korvalin::testing {
namespace {

using K = ParamKind;

// Keywords and type names are matched in lower, upper or mixed case, and a space before the
// parenthesis is optional, while method and parameter names come back spelled as written. A
// declaration that does not end in "as integer" has no result, as in the second and fourth rows.
TEST(ParseDeclarationTest, ReadsNamesParametersAndResult) {
  struct Case {
    const char* text;
    const char* name;
    std::vector<std::pair<std::string, ParamKind>> parameters;
    bool returnsInteger;
  };
  const Case cases[] = {
      {"RBSignInit as integer", "RBSignInit", {}, true},
      {"MakeRed", "MakeRed", {}, false},
      {"ColorComponent(v as integer) as integer", "ColorComponent", {{"v", K::kInteger}}, true},
      {"RBHexadecimal (donnees As string,ByRef resultat As string)", "RBHexadecimal",
       {{"donnees", K::kString}, {"resultat", K::kByRefString}}, false},
      {"RBGetEIMSFromDest (fichier As folderitem, byref from As string, byref dest as string) as "
       "integer",
       "RBGetEIMSFromDest",
       {{"fichier", K::kFolderItem}, {"from", K::kByRefString}, {"dest", K::kByRefString}},
       true},
      {"X (a AS STRING, BYREF b As String) AS INTEGER", "X",
       {{"a", K::kString}, {"b", K::kByRefString}}, true},
      {"Y () As Integer", "Y", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Declaration d;
    std::string error;
    ASSERT_TRUE(ParseDeclaration(c.text, &d, &error)) << error;
    EXPECT_EQ(d.name, c.name);
    // Stops the test before the inner loop, which would read past the end of d.parameters if too
    // few had been parsed.
    ASSERT_EQ(d.parameters.size(), c.parameters.size());
    for (size_t i = 0; i < c.parameters.size(); ++i) {
      EXPECT_EQ(d.parameters[i].name, c.parameters[i].first);
      EXPECT_EQ(d.parameters[i].kind, c.parameters[i].second);
    }
    EXPECT_EQ(d.returnsInteger, c.returnsInteger);
  }
}

// Besides broken syntax, the rows pin what the grammar leaves out: double is not a known type,
// ByRef goes with string but not with integer, a result cannot be a string, and a parameter name
// may not occur twice.
TEST(ParseDeclarationTest, RefusesMalformedDeclarations) {
  for (const char* text : {"", "(a as string)", "X (a as string", "X (a string)",
                           "X (a as double)", "X (ByRef n as integer)", "X as string",
                           "X (a as string) as", "X (a as string, a as integer)",
                           "X (a as string,)", "X (a as string) (b as string)"}) {
    SCOPED_TRACE(text);
    // Both are made anew for each text, so a message left by an earlier refusal cannot satisfy the
    // check on error.
    Declaration d;
    std::string error;
    EXPECT_FALSE(ParseDeclaration(text, &d, &error));
    EXPECT_FALSE(error.empty());
  }
}

using HostDoubleCallTest = PluginTest;

// A refused call never reaches the handler: its ByRef results stay as they were, none exist.
TEST_F(HostDoubleCallTest, RefusesCallsThatDoNotMatchTheDeclaration) {
  struct Case {
    const char* what;
    const char* method;
    std::vector<HostArg> args;
  };
  // Each row departs from its declaration in one way, so a refusal can be put down to it. Nothing
  // is converted: the string "1" does not pass for an integer, and plain strings and ByRef
  // arguments do not stand in for one another.
  const Case cases[] = {
      {"unknown method", "RBNoSuchMethod", {}},
      {"too few", "RBMacToWin", {HostArg::String("a")}},
      {"too many", "RBSignInit", {HostArg::Integer(1)}},
      {"string for ByRef", "RBMacToWin", {HostArg::String("a"), HostArg::String("b")}},
      {"ByRef for string", "RBMacToWin", {HostArg::ByRef(), HostArg::ByRef()}},
      {"integer for string", "RBKorDecrypter",
       {HostArg::Integer(3), HostArg::ByRef(), HostArg::String("/")}},
      {"string for integer", "RBDEMIMER",
       {HostArg::String("m"), HostArg::String("a"), HostArg::String("b"), HostArg::String("c"),
        HostArg::String("1")}},
      {"string for folderitem", "RBAppendToFile", {HostArg::String("f"), HostArg::String("c")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CallResult r = host_.Call(c.method, c.args);
    EXPECT_FALSE(r.called);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.byRef.empty());
  }
}

TEST_F(HostDoubleCallTest, ReportsResultKindFromTheDeclaration) {
  const CallResult withResult =
      host_.Call("RBAppendToFile", {HostArg::FolderItem(), HostArg::String("c")});
  ASSERT_TRUE(withResult.called) << withResult.error;
  EXPECT_TRUE(withResult.hasResult);
  const CallResult without = host_.Call("RBWinToMac", {HostArg::String("a"), HostArg::ByRef("z")});
  ASSERT_TRUE(without.called) << without.error;
  EXPECT_FALSE(without.hasResult);
  ASSERT_EQ(without.byRef.size(), 1u);
  EXPECT_EQ(without.byRef[0].name, "resultat");
}

// A call's strings go when it returns: its arguments, its ByRef slots' strings and the ones the
// handler built; strings made outside a call stay. The storage of a freed large string serves
// the next one, which holds only its own bytes.
TEST_F(HostDoubleCallTest, FreesTheStringsOfACallWhenItReturns) {
  const HostString kept = host_.MakeString("kept");
  const size_t held = host_.LiveStrings();
  struct Case {
    const char* method;
    std::vector<HostArg> args;
  };
  const Case cases[] = {
      {"RBHexadecimal", {HostArg::String("abc"), HostArg::ByRef("old")}},
      {"RBWinToMac", {HostArg::String("a\r\nb"), HostArg::NullByRef()}},
      {"RBKorDecrypterParam", {HostArg::String("no message"), HostArg::ByRef("old"), HostArg::String("/"),
                               HostArg::ByRef("old")}},
      {"RBHexadecimal", {HostArg::String(std::string(2 << 20, 'a')), HostArg::ByRef(std::string(3 << 20, 'o'))}},
  };
  for (int round = 0; round < 5; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method);
      const CallResult r = host_.Call(c.method, c.args);
      ASSERT_TRUE(r.called) << r.error;
      ASSERT_TRUE(r.error.empty()) << r.error;
      ASSERT_EQ(host_.LiveStrings(), held);
    }
  }
  EXPECT_TRUE(host_.Owns(kept));
  EXPECT_EQ(host_.Bytes(kept), "kept");

  // A smaller large text after a larger one: the reused storage holds exactly the new bytes.
  const size_t shorter = 3 << 19;
  const CallResult r = host_.Call("RBHexadecimal", {HostArg::String(std::string(shorter, 'b')), HostArg::ByRef()});
  ASSERT_TRUE(r.called) << r.error;
  std::string hex;
  for (size_t i = 0; i < shorter; ++i) hex += "62";
  EXPECT_TRUE(r.Ref("resultat").bytes == hex) << "size " << r.Ref("resultat").bytes.size();
}

TEST(HostDoubleStringsTest, KeepBytesWithTheirLengthNulIncluded) {
  HostDouble host;
  // The explicit length keeps the NUL and what follows it. Built from the literal alone, the
  // string would end after "ab".
  const std::string bytes("ab\0cd\xE9", 6);
  HostString s = host.MakeString(bytes);
  EXPECT_TRUE(host.Owns(s));
  EXPECT_EQ(host.Bytes(s), bytes);
  EXPECT_EQ(host.Bytes(nullptr), "");

  // The resolver takes just a name, yet it answers for the double made above, as the Withhold call
  // below shows. Each pointer must be cast to the signature of the operation named before it can
  // be called.
  HostResolver resolve = HostDouble::Resolver();
  auto getC = reinterpret_cast<StringGetCStringFunction>(resolve("StringGetCString"));
  auto count = reinterpret_cast<StringGetByteCountFunction>(resolve("StringGetByteCount"));
  auto build = reinterpret_cast<REALBuildStringFunction>(resolve("REALBuildString"));
  ASSERT_NE(getC, nullptr);
  ASSERT_NE(count, nullptr);
  ASSERT_NE(build, nullptr);
  // The C string ends at the embedded NUL, so code that needs all 6 bytes has to take the length
  // from the count.
  EXPECT_STREQ(getC(s), "ab");
  EXPECT_EQ(count(s), 6);
  EXPECT_EQ(host.Bytes(build(bytes.data(), 6)), bytes);
  // A negative length yields a null handle and is also recorded as a fault of the host.
  EXPECT_EQ(build("x", -1), nullptr);
  EXPECT_FALSE(host.faults().empty());

  // Withholding affects later lookups even through a resolver obtained earlier. An unknown name
  // gives the same null.
  host.Withhold("REALBuildString");
  EXPECT_EQ(resolve("REALBuildString"), nullptr);
  EXPECT_EQ(resolve("NoSuchOperation"), nullptr);
}

}  // namespace
}  // namespace korvalin::testing
