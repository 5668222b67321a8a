// Text encodings at the operating system's edge. Every platform/ function that takes a path takes
// UTF-8, on every system: on Linux the bytes are the path as given, on Windows each call turns
// the path into UTF-16 once (WidePath) and calls the wide API, so that no ...A function of
// Windows ever sees a path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalin::platform {

// AnsiToUtf8 turns text in the host's ANSI code page (CP_ACP: Windows-1252 on a French
// workstation) into UTF-8; false, with |utf8| empty, when the system cannot convert it. The
// identity on Linux, whose host hands over its bytes as they are.
bool AnsiToUtf8(std::string_view ansi, std::string* utf8);

// Utf8ToAnsi is the way back, for a path handed to the host; false, with |ansi| empty, for text
// that is not UTF-8 or holds a character the ANSI code page cannot hold. The identity on Linux.
bool Utf8ToAnsi(std::string_view utf8, std::string* ansi);

// FitHostCodePage replaces with one '_' each character of the UTF-8 file name |name| (|length|
// bytes) that does not come back unchanged through the host's ANSI code page: to it without any
// best fit (WC_NO_BEST_FIT_CHARS, no default character used) and back. A host that lists and
// opens its folders through that code page then opens every such file under the name its listing
// shows. Returns the new length, never more than |length|. Names stay as they are on Linux,
// whose host takes UTF-8 bytes as they are, and where the ANSI code page is UTF-8.
size_t FitHostCodePage(char* name, size_t length);

#ifdef _WIN32

// Utf8ToWide turns UTF-8 into UTF-16, strictly: false, with |wide| empty, for bytes that are not
// UTF-8 (a stray byte, an overlong form, a surrogate's encoding), which are never guessed at.
bool Utf8ToWide(std::string_view utf8, std::wstring* wide);

// WideToUtf8 turns UTF-16 into UTF-8, strictly: false, with |utf8| empty, for an unpaired
// surrogate.
bool WideToUtf8(std::wstring_view wide, std::string* utf8);

// WideToUtf8Mended is WideToUtf8 for text that may hold an unpaired surrogate (a command line, a
// name a folder lists): each such unit becomes U+FFFD, a whole pair stays its character.
std::string WideToUtf8Mended(std::wstring_view wide);

// WidePath is a path ready for the wide API: the UTF-8 |path| in UTF-16, NUL-terminated. A path
// of MAX_PATH characters or more is made absolute and given the \\?\ prefix, so that the long
// paths of deep folders open too. ok() is false for a null path or one that is not UTF-8: the
// call it was meant for must then fail (get() is the empty text, which names no file).
class WidePath {
 public:
  explicit WidePath(const char* path);
  explicit WidePath(const std::string& path) : WidePath(path.c_str()) {}
  bool ok() const { return ok_; }
  const wchar_t* get() const { return wide_.c_str(); }

 private:
  std::wstring wide_;
  bool ok_ = false;
};

#endif

}  // namespace korvalin::platform
