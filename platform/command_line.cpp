#include "platform/command_line.h"

namespace korvalin::platform {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> words;
  size_t i = 0;
  // The program's name: up to a blank, or quoted, and no backslash escapes anything in it.
  std::u16string program;
  bool quoted = false;
  for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == u'"') {
      quoted = !quoted;
    } else {
      program += line[i];
    }
  }
  words.push_back(program);
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string word;
    quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++n;
          ++i;
        }
        if (i >= line.size() || line[i] != u'"') {
          word.append(n, u'\\');
          continue;
        }
        word.append(n / 2, u'\\');
        if (n % 2 == 0) continue;  // the quote opens or closes, below
        // An odd run escapes the quote. Within quotes and before a blank or the line's end, that
        // is a folder's last backslash before the closing quote: the backslash, and the close.
        const bool ends = i + 1 >= line.size() || IsBlank(line[i + 1]);
        if (quoted && ends) {
          word += u'\\';
          quoted = false;
        } else {
          word += u'"';
        }
        ++i;
        continue;
      }
      if (line[i] == u'"') {
        // Within quotes, a doubled quote is one quote, and the quoting ends.
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          word += u'"';
          ++i;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word += line[i];
      ++i;
    }
    words.push_back(word);
  }
  return words;
}

}  // namespace korvalin::platform
