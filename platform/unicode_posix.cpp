// Text encodings at the POSIX edge: paths and the host's text are bytes, taken as they are.
#include "platform/unicode.h"

namespace korvalin::platform {

size_t FitHostCodePage(char*, size_t length) { return length; }

bool AnsiToUtf8(std::string_view ansi, std::string* utf8) {
  utf8->assign(ansi);
  return true;
}

bool Utf8ToAnsi(std::string_view utf8, std::string* ansi) {
  ansi->assign(utf8);
  return true;
}

}  // namespace korvalin::platform
