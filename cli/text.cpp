#include "cli/text.h"

#include <cstdarg>
#include <cstdio>

#include "base/cp1252.h"
#include "base/utf8.h"
#include "engine/envelope.h"
#include "platform/process.h"
#include "platform/secure_memory.h"
#include "platform/unicode.h"

namespace korvalin::cli {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Place gives "line L, column C" of the byte at |offset|; columns count characters (UTF-8 lead
// bytes), so that an editor's column matches.
std::string Place(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

bool HostTextFromUtf8(std::string_view utf8, std::string* host, std::string* error) {
  size_t skipped = 0;
  if (utf8.substr(0, kByteOrderMark.size()) == kByteOrderMark) skipped = kByteOrderMark.size();
  const std::string_view text = utf8.substr(skipped);
  // Each LF without a CR before it gains one. LF and CR are the same bytes in both character
  // sets, so the count over the UTF-8 text is the count over its letters.
  size_t bareLineFeeds = 0;
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    if (lf == 0 || text[lf - 1] != '\r') ++bareLineFeeds;
  }
  // The message itself: converted in one buffer sized for the result before it is filled, so
  // that no copy of it is outgrown and left behind.
  platform::WipeContainer(host);
  host->reserve(text.size() + bareLineFeeds);
  // Line by line: the letters of each line, then its line end, CR LF. No line holds a LF, and
  // none of a character's bytes is one, so the lines convert as the whole text would.
  Cp1252Problem problem;
  bool converted = true;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (!Cp1252FromUtf8(text.substr(at, end - at), host, &problem)) {
      problem.offset += at;
      converted = false;
      break;
    }
    if (lf == std::string_view::npos) break;
    if (lf == 0 || text[lf - 1] != '\r') *host += '\r';
    *host += '\n';
    at = lf + 1;
  }
  if (converted) return true;
  platform::WipeContainer(host);
  const std::string where = Place(text, problem.offset);
  char code[16];
  if (problem.kind == Cp1252Problem::Kind::kNotInCp1252) {
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(problem.codePoint));
    std::string character;
    AppendUtf8(problem.codePoint, &character);
    *error = where + ": the character \"" + character + "\" (" + code +
             ") has no place in Windows-1252, the character set of the messages";
  } else {
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(text[problem.offset]));
    *error = where + ": the byte " + code +
             " is not UTF-8 (give --raw for text already in Windows-1252)";
  }
  return false;
}

void Utf8FromHostTextInto(std::string_view host, std::string* utf8, bool keepCrLf) {
  // At most three bytes a letter. A string too small is wiped before it is let go.
  const size_t most = 3 * host.size();
  if (utf8->capacity() < most) {
    platform::WipeContainer(utf8);
    utf8->reserve(most);
  }
  utf8->clear();
  size_t at = 0;
  while (at < host.size()) {
    // A run of ASCII without CR is the same bytes in UTF-8: appended whole.
    size_t run = at;
    while (run < host.size() && static_cast<uint8_t>(host[run]) < 0x80 && host[run] != '\r') ++run;
    utf8->append(host.data() + at, run - at);
    if (run == host.size()) break;
    const auto byte = static_cast<uint8_t>(host[run]);
    if (byte == '\r') {
      // The CR of CR LF goes, unless the line ends stay.
      if (keepCrLf || run + 1 == host.size() || host[run + 1] != '\n') *utf8 += '\r';
    } else {
      char encoded[4];
      utf8->append(encoded, EncodeUtf8(Cp1252CodePoint(byte), encoded));
    }
    at = run + 1;
  }
}

std::string Utf8FromHostText(std::string_view host) {
  std::string utf8;
  Utf8FromHostTextInto(host, &utf8);
  return utf8;
}

bool Print(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  bool ok = length >= 0;
  if (ok) {
    std::string text(static_cast<size_t>(length) + 1, '\0');
    ok = std::vsnprintf(text.data(), text.size(), format, again) == length &&
         platform::WriteText(stream, text.data(), static_cast<size_t>(length));
  }
  va_end(again);
  return ok;
}

bool HostBytesOfArgument(std::string_view argument, std::string* host, std::string* error) {
  if (platform::Utf8ToAnsi(argument, host)) return true;
  // The first character the code page cannot hold, by its code point.
  for (size_t at = 0; at < argument.size();) {
    uint32_t c = 0;
    const size_t n = DecodeUtf8(argument, at, &c);
    std::string one;
    if (n == 0 || !platform::Utf8ToAnsi(argument.substr(at, n), &one)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      *error = n == 0 ? std::string("it is not UTF-8")
                      : "the character \"" + std::string(argument.substr(at, n)) + "\" (" + code +
                            ") has no place in this workstation's code page, the host's bytes";
      return false;
    }
    at += n;
  }
  *error = "it cannot be turned into this workstation's code page";
  return false;
}

std::vector<std::string> TransferChanges(std::string_view host) {
  // What each byte from 20 to FF arrives as, by the engine's own conversions there and back.
  EnvelopeBase envelope;
  uint8_t table[0xE0];
  for (int i = 0; i < 0xE0; ++i) table[i] = static_cast<uint8_t>(0x20 + i);
  uint8_t* buffer = table;
  size_t length = sizeof table;
  (void)envelope.WinToMac(&buffer, &length);
  (void)envelope.MacToWin(&buffer, &length);  // no CR in the table: converted in place
  std::vector<std::string> changes;
  bool seen[256] = {};
  size_t line = 1;
  size_t column = 0;
  for (const char ch : host) {
    const auto byte = static_cast<uint8_t>(ch);
    if (byte == '\n') {
      ++line;
      column = 0;
      continue;
    }
    if (byte == '\r') continue;
    ++column;
    if (byte < 0x20 || length != sizeof table || seen[byte]) continue;
    const uint8_t arrives = buffer[byte - 0x20];
    if (arrives == byte) continue;
    seen[byte] = true;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(Cp1252CodePoint(byte)));
    std::string was, now;
    AppendUtf8(Cp1252CodePoint(byte), &was);
    AppendUtf8(Cp1252CodePoint(arrives), &now);
    changes.push_back("line " + std::to_string(line) + ", column " + std::to_string(column) +
                      ": \"" + was + "\" (" + code + ") arrives as \"" + now + "\"");
  }
  return changes;
}

}  // namespace korvalin::cli
