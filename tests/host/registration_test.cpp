// What the plug-in shows a host at load time: its export list, the registration sequence, the
// method declarations and the control record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/host/plugin_fixture.h"
#include "tests/support/method_declarations.h"

namespace korvalin::testing {
namespace {

using Kind = HostDouble::Registration::Kind;


// A declaration that does not parse fails the test but does not stop it; the name is then whatever
// the parser left in d.
std::string MethodName(const char* declaration) {
  Declaration d;
  EXPECT_TRUE(ParseDeclaration(declaration, &d, nullptr)) << declaration;
  return d.name;
}

TEST(PluginExportsTest, OnlyTheEntryPointIsExported) {
  // nm reads the dynamic symbol table and leaves out undefined symbols, so the plug-in's own
  // imports do not count. The posix format puts the name first on each line, which the loop below
  // relies on. The single quotes keep a path with blanks in one piece for the shell.
  const std::string command =
      std::string(KORVALIN_NM) + " -D --defined-only --format=posix '" KORVALIN_PLUGIN_PATH "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  std::vector<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    // The name ends at the first blank or newline; the type and address after it are dropped.
    std::string name(line, std::strcspn(line, " \n"));
    if (!name.empty()) names.push_back(name);
  }
  // The exit status is checked before the names, so that a failed nm is not mistaken for a library
  // with the wrong exports.
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(names, std::vector<std::string>{"REALPluginMain"});
}

using RegistrationTest = PluginTest;

TEST_F(RegistrationTest, SequenceIsVersionSevenMethodsControlSeventeenMethods) {
  const auto& regs = host_.registrations();
  // One version, seven methods, one control and seventeen methods make 26 records.
  ASSERT_EQ(regs.size(), 1u + 7u + 1u + 17u);
  EXPECT_EQ(regs[0].kind, Kind::kVersion);
  EXPECT_EQ(regs[0].version, 6);
  std::vector<std::string> declarations;
  for (size_t i = 1; i < regs.size(); ++i) {
    SCOPED_TRACE(i);
    // Index 0 is the version and 1 to 7 are the first methods, so the control sits at 1 + 7 = 8.
    // It has no declaration to collect.
    if (i == 8) {
      EXPECT_EQ(regs[i].kind, Kind::kControl);
      continue;
    }
    ASSERT_EQ(regs[i].kind, Kind::kMethod);
    ASSERT_NE(regs[i].methodCopy.declaration, nullptr);
    declarations.emplace_back(regs[i].methodCopy.declaration);
  }
  // With the control skipped, the 24 declarations must match the table in order as well as in
  // wording.
  EXPECT_EQ(declarations,
            std::vector<std::string>(std::begin(kDeclarations), std::end(kDeclarations)));
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(RegistrationTest, RecordsHaveHandlersAndNullSettersAndNamesAreUnique) {
  std::set<std::string> names;
  for (const auto& r : host_.registrations()) {
    if (r.kind != Kind::kMethod) continue;
    const std::string name = MethodName(r.methodCopy.declaration);
    SCOPED_TRACE(name);
    EXPECT_NE(r.methodCopy.handler, nullptr);
    EXPECT_EQ(r.methodCopy.setter, nullptr);
    // insert reports false in second when the name is already in the set.
    EXPECT_TRUE(names.insert(name).second) << "registered twice";
    // The host may keep the record's address: it must still hold what was registered.
    EXPECT_EQ(std::memcmp(r.method, &r.methodCopy, sizeof(MethodRecord)), 0);
  }
  // 7 methods before the control and 17 after it.
  EXPECT_EQ(names.size(), 24u);
}

TEST_F(RegistrationTest, ControlRecordIsTheBox) {
  const ControlRecord* box = nullptr;
  for (const auto& r : host_.registrations()) {
    // The last control record would win here; the sequence test is what holds their number to one.
    if (r.kind == Kind::kControl) box = r.control;
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->version, 6u);
  EXPECT_STREQ(box->name, "Box");
  EXPECT_EQ(box->instanceDataSize, 4u);
  EXPECT_EQ(box->flags, 0u);
  EXPECT_EQ(box->toolbarPicture, 128u);
  EXPECT_EQ(box->toolbarPicturePressed, 129u);
  EXPECT_EQ(box->defaultWidth, 32u);
  EXPECT_EQ(box->defaultHeight, 32u);
  for (uint32_t word : box->trailing) EXPECT_EQ(word, 0u);
}

// Every operation is asked of the resolver at most once, however many calls follow.
TEST_F(RegistrationTest, OperationsAreResolvedOnceAndKept) {
  for (int i = 0; i < 3; ++i) {
    (void)host_.Call("RBMacToWin", {HostArg::String("x"), HostArg::ByRef()});
    (void)host_.Call("RBKorDecrypter",
                     {HostArg::String("x"), HostArg::ByRef(), HostArg::String("/")});
  }
  // A sorted copy is needed twice: adjacent_find sees only neighbouring duplicates, and
  // binary_search requires order.
  std::vector<std::string> lookups = host_.lookups();
  std::sort(lookups.begin(), lookups.end());
  EXPECT_EQ(std::adjacent_find(lookups.begin(), lookups.end()), lookups.end());
  for (const char* needed : {"RegisterPluginVersion", "PluginRegisterMethod",
                             "PluginRegisterControl", "StringGetCString", "REALBuildString"}) {
    EXPECT_TRUE(std::binary_search(lookups.begin(), lookups.end(), std::string(needed))) << needed;
  }
}

}  // namespace
}  // namespace korvalin::testing
