// The PIN line editor: what a person's keys, as a terminal sends them, leave in the line.
#include "platform/secret_input.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalin::platform {
namespace {

struct Typed {
  int result;
  std::string line;
};

// Type feeds |keys| to an editor over a line of |limit| bytes; a lone ESC is an ESC at the end
// of a burst, marked here by '\x01' after it.
Typed Type(const std::string& keys, size_t limit = 16) {
  // The default limit of 16 bytes is what the two limit cases of the table rely on: 16 digits are
  // read, 17 are too long.
  SecretLine line(limit);
  // The erase, kill and interrupt bytes are given by the caller; here they are DEL, Ctrl-U and
  // Ctrl-C.
  SecretLineEditor editor(&line, 0x7f, 0x15, 0x03);
  SecretLineEditor::Step step = SecretLineEditor::Step::kMore;
  // Stops at the first step other than kMore, so keys after Enter or an abort are not fed.
  for (size_t i = 0; i < keys.size() && step == SecretLineEditor::Step::kMore; ++i) {
    if (keys[i] == '\x01') {
      // Stands in for the pause after a lone ESC. Without it the editor would take the next key as
      // part of the sequence, as it does for Alt with a key.
      if (editor.InEscape()) editor.LoneEscape();
      continue;
    }
    step = editor.Feed(static_cast<unsigned char>(keys[i]));
  }
  // Finish turns the last step into the result; that step is still kMore when the keys run out
  // first. The line is read afterwards, when a failed entry has to be empty.
  const int result = editor.Finish(step);
  return {result, std::string(line.text(), line.length())};
}

TEST(SecretLineEditorTest, KeysEditTheLineAndNoEscapeByteReachesIt) {
  // Keys are split into adjacent literals because a hex escape takes in every hex digit after it:
  // "\x7f35" would be one escape. In "UTF-8 erased whole" the cursor steps left over the 1, DEL
  // removes both bytes of the é, and 2 goes in before the 1, giving "21".
  struct Case {
    const char* what;
    std::string keys;
    int result;
    std::string line;
  } cases[] = {
      {"plain, Enter as CR", "1234\r", kSecretRead, "1234"},
      {"Enter as LF", "1234\n", kSecretRead, "1234"},
      {"Backspace as DEL and as BS", "129\x7f" "35\b4\r", kSecretRead, "1234"},
      {"Backspace on an empty line", "\x7f\x7f" "12\r", kSecretRead, "12"},
      {"left arrow then insert", "124\x1b[D3\r", kSecretRead, "1234"},
      {"left past the start, right past the end", "23\x1b[D\x1b[D\x1b[D" "1\x1b[C\x1b[C\x1b[C" "4\r",
       kSecretRead, "1234"},
      {"Home and End, CSI and SS3 forms", "23\x1b[H" "1\x1bOF" "4\x1b[1~\x1b[4~\r", kSecretRead, "1234"},
      {"Delete at the cursor", "x1234\x1b[H\x1b[3~\r", kSecretRead, "1234"},
      {"Delete at the end does nothing", "1234\x1b[3~\r", kSecretRead, "1234"},
      {"up and down arrows do nothing", "12\x1b[A\x1b[B" "34\r", kSecretRead, "1234"},
      {"function keys, with parameters", "1\x1bOP\x1b[15~\x1b[1;5C" "2\x1b[[A" "34\r", kSecretRead,
       "1234"},
      {"Alt with a key", "12\x1b" "a34\r", kSecretRead, "1234"},
      {"a lone Escape", "12\x1b\x01" "34\r", kSecretRead, "1234"},
      {"other control bytes", "1\x02" "2\x0b" "3\x1a" "4\r", kSecretRead, "1234"},
      {"Ctrl-U empties the line", "99\x15" "1234\r", kSecretRead, "1234"},
      {"UTF-8 erased whole", "\xc3\xa9" "1\x1b[D\x7f" "2\r", kSecretRead, "21"},
      {"UTF-8 moved over whole", "\xc3\xa9" "1\x1b[D\x1b[D" "2\x1b[C" "3\r", kSecretRead,
       "2\xc3\xa9" "31"},
      {"Ctrl-C", "12\x03", kSecretAborted, ""},
      {"Ctrl-D on an empty line", "\x04", kSecretNone, ""},
      {"Ctrl-D inside a line does nothing", "12\x04" "34\r", kSecretRead, "1234"},
      {"a NUL (Ctrl-Space)", std::string("12\0" "34\r", 5), kSecretHoldsNul, ""},
      {"a NUL erased by Ctrl-U is forgotten", std::string("1\0\x15" "1234\r", 8), kSecretRead,
       "1234"},
      {"longer than the limit", std::string(17, '7') + "\r", kSecretTooLong, ""},
      {"exactly the limit", std::string(16, '7') + "\r", kSecretRead, std::string(16, '7')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Typed typed = Type(c.keys);
    EXPECT_EQ(typed.result, c.result);
    EXPECT_EQ(typed.line, c.line);
  }
}

TEST(SecretLineTest, EraseWipesWhatItGivesUp) {
  SecretLine line(8);
  for (const char c : std::string("abcdef")) ASSERT_TRUE(line.Add(c));
  // Removes "bc" and moves "def" down to positions 1 to 3. Positions 4 and 5 still hold the old e
  // and f until wiped, which is why six bytes are compared below, beyond the length.
  line.Erase(1, 2);
  EXPECT_EQ(std::string(line.text(), line.length()), "adef");
  EXPECT_EQ(std::string(line.text(), 6), std::string("adef\0\0", 6)) << "the old tail is wiped";
  // A count past the end is cut to what is there, here the single byte f.
  line.Erase(3, 99);
  EXPECT_EQ(std::string(line.text(), line.length()), "ade");
  EXPECT_TRUE(line.Insert(0, 'z'));
  // Position 9 lies beyond the four bytes of "zade", so the insert is refused and the line stays
  // as it was.
  EXPECT_FALSE(line.Insert(9, 'z'));
  EXPECT_EQ(std::string(line.text(), line.length()), "zade");
}

}  // namespace
}  // namespace korvalin::platform
