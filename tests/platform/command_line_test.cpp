// A Windows command line into its words: the C runtime's rule, and a quoted folder's trailing
// backslash kept as the folder's, as people type "D:\Reçu\".
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalin::platform {
namespace {

TEST(CommandLineTest, SplitsAsTheRuntimeDoesButKeepsAQuotedFoldersBackslash) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> words;
  };
  const Case cases[] = {
      {u"korvalin.exe", {u"korvalin.exe"}},
      {u"\"C:\\Program Files\\k.exe\" a  b\t c", {u"C:\\Program Files\\k.exe", u"a", u"b", u"c"}},
      // No escape in the program's name.
      {u"C:\\k\\\"x.exe\" a", {u"C:\\k\\x.exe", u"a"}},
      {u"k \"\" x", {u"k", u"", u"x"}},
      {u"k \"a b\"c d", {u"k", u"a bc", u"d"}},
      {u"k a\\b\\\\c", {u"k", u"a\\b\\\\c"}},
      {u"k \\\\\"a b\"", {u"k", u"\\a b"}},
      {u"k \\\"a", {u"k", u"\"a"}},
      {u"k \"say \\\"hi\\\"!\"", {u"k", u"say \"hi\"!"}},
      {u"k \"a\"\"b\" c", {u"k", u"a\"b c"}},  // the doubled quote ends the quoting
      {u"k \"C:\\dir\\\\\" x", {u"k", u"C:\\dir\\", u"x"}},
      // A folder's last backslash before the closing quote: the folder, then the next words.
      {u"k keys \"..\\Cabinet\\Cl\u00e9s\\\"", {u"k", u"keys", u"..\\Cabinet\\Cl\u00e9s\\"}},
      {u"k extract KEYS p.koz \"Re\u00e7u 6\\\" -f",
       {u"k", u"extract", u"KEYS", u"p.koz", u"Re\u00e7u 6\\", u"-f"}},
      {u"k \"a b\\\"\tc", {u"k", u"a b\\", u"c"}},
      // Outside quotes, or inside a word, an escaped quote stays a quote.
      {u"k a\\\" b", {u"k", u"a\"", u"b"}},
      {u"k \"a\\\"b\"", {u"k", u"a\"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line)));
    EXPECT_EQ(SplitCommandLine(c.line), c.words);
  }
}

}  // namespace
}  // namespace korvalin::platform
