/*
 * Copies the arguments, raises an allocator threshold under glibc and writes text to C streams as
 * the bytes given, with no conversion for a terminal.
 */
#include <cstdio>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include "platform/process.h"

namespace korvalin::platform {

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
  strings_.assign(argv, argv + argc);
  // The pointers lead into the strings, so strings_ must be complete before they are taken.
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

bool IsSystemHelpSwitch(std::string_view) { return false; }

void PrepareProcess() {
#ifdef __GLIBC__
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool WriteText(std::FILE* stream, const void* data, size_t n) {
  return n == 0 || std::fwrite(data, 1, n, stream) == n;
}

void WriteMessage(std::FILE* stream, std::string_view text) {
  (void)WriteText(stream, text.data(), text.size());
  std::fflush(stream);
}

}  // namespace korvalin::platform
