#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/secure_memory.h"
#include "platform/unicode.h"

namespace korvalin::platform {

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
  const wchar_t* line = GetCommandLineW();
  if (line != nullptr) {
    const std::wstring_view wide(line);
    const std::u16string_view units(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
    for (const std::u16string& word : SplitCommandLine(units)) {
      strings_.push_back(WideToUtf8Mended(
          std::wstring_view(reinterpret_cast<const wchar_t*>(word.data()), word.size())));
    }
  }
  if (strings_.empty()) strings_.assign(argv, argv + argc);
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

bool IsSystemHelpSwitch(std::string_view word) { return word == "/?"; }

namespace {

// A standard stream that is a console is written as Unicode, each call's text whole. The bytes
// of a character that one call's text ends in the middle of wait for the next call.
struct ConsoleStream {
  bool checked = false;
  HANDLE console = nullptr;  // null: no console
  char pending[4] = {};
  size_t pendingSize = 0;
};
ConsoleStream g_output;
ConsoleStream g_error;

ConsoleStream* ConsoleOf(std::FILE* stream) {
  ConsoleStream* s = stream == stdout ? &g_output : stream == stderr ? &g_error : nullptr;
  if (s == nullptr) return nullptr;
  if (!s->checked) {
    s->checked = true;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) s->console = handle;
  }
  return s->console != nullptr ? s : nullptr;
}

// IncompleteTail is how many bytes at the end of |text| begin a character that is not complete.
size_t IncompleteTail(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t needs = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needs > back ? back : 0;
  }
  return 0;
}

bool WriteWide(HANDLE console, const wchar_t* text, size_t count) {
  // In pieces that every console takes in one call, never between the two halves of a pair.
  constexpr size_t kPiece = 8192;
  while (count > 0) {
    size_t n = count < kPiece ? count : kPiece;
    if (n < count && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    DWORD written = 0;
    if (!WriteConsoleW(console, text, static_cast<DWORD>(n), &written, nullptr) || written == 0) {
      return false;
    }
    text += written;
    count -= written;
  }
  return true;
}

bool WriteToConsole(ConsoleStream* s, const char* data, size_t n) {
  std::string text;
  WipedOnExit wipeText(&text);
  text.reserve(s->pendingSize + n);
  text.append(s->pending, s->pendingSize);
  text.append(data, n);
  s->pendingSize = IncompleteTail(text);
  std::memcpy(s->pending, text.data() + text.size() - s->pendingSize, s->pendingSize);
  text.resize(text.size() - s->pendingSize);
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  // Bytes that are no UTF-8 show as U+FFFD rather than stopping the text.
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  WipedOnExit wipeWide(&wide);
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          units) != units) {
    return false;
  }
  return WriteWide(s->console, wide.data(), wide.size());
}

// A character cut short when the command ends shows as U+FFFD.
void FlushPending() {
  for (ConsoleStream* s : {&g_output, &g_error}) {
    if (s->console != nullptr && s->pendingSize != 0) {
      s->pendingSize = 0;
      (void)WriteWide(s->console, L"\uFFFD", 1);
    }
  }
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void PrepareProcess() {
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  // What still reaches a console as bytes (the parser's help) is read as UTF-8; the console's own
  // code page comes back when the command ends, for what runs after it.
  static UINT before = 0;
  before = GetConsoleOutputCP();
  if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    std::atexit([] { SetConsoleOutputCP(before); });
  }
  std::atexit(FlushPending);
}

bool WriteText(std::FILE* stream, const void* data, size_t n) {
  ConsoleStream* s = ConsoleOf(stream);
  if (s == nullptr) return n == 0 || std::fwrite(data, 1, n, stream) == n;
  // What the C runtime holds for this stream goes first, so that the order stays.
  std::fflush(stream);
  return WriteToConsole(s, static_cast<const char*>(data), n);
}

void WriteMessage(std::FILE* stream, std::string_view text) {
  (void)WriteText(stream, text.data(), text.size());
  std::fflush(stream);
}

}  // namespace korvalin::platform
