/*
 * Reads one line a byte at a time into a SecretLine, from a descriptor or from the terminal. One
 * loop decides where the line ends and whether it fits, and each source supplies only a function
 * that returns the next byte or a negative value at the end. The terminal is opened directly, so a
 * prompt works even when standard input is redirected.
 */
#include "platform/secret_input.h"

#include "platform/secure_memory.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <conio.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace korvalin::platform {
namespace {

// With a limit of 4, "1234" and a line end give 1, a lone line end gives 1 with an empty line, and
// immediate end of input gives 0. "12345" gives -1 at the fifth byte, with the first four still in
// the buffer until it is cleared.
template <class Next>
int ReadLine(Next next, SecretLine* line) {
  bool any = false;
  for (;;) {
    const int c = next();
    if (c < 0) break;
    any = true;
    if (c == '\n' || c == '\r') break;
    if (!line->Add(static_cast<char>(c))) return -1;
  }
  return any ? 1 : 0;
}

}  // namespace

void SecretLine::Clear() {
  SecureWipe(bytes_, sizeof bytes_);
  length_ = 0;
}

bool SecretLine::Add(char c) {
  // limit_ is at most kSecretLineMax, one less than the array, so the last byte stays zero and
  // text() is terminated.
  if (length_ >= limit_) return false;
  bytes_[length_++] = c;
  return true;
}

int ReadSecretFromDescriptor(int fd, SecretLine* line) {
  return ReadLine(
      [fd]() -> int {
        unsigned char c;
#if defined(_WIN32)
        return _read(fd, &c, 1) == 1 ? c : -1;
#else
        // The unsigned byte keeps 0xFF as 255, distinct from the -1 that ends the input.
        return read(fd, &c, 1) == 1 ? c : -1;
#endif
      },
      line);
}

int ReadSecretFromTerminal(const char* prompt, SecretLine* line) {
#if defined(_WIN32)
  // No console to type on (a service, a scheduled task): there is no PIN to read.
  const HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
  if (console == INVALID_HANDLE_VALUE) return 0;
  DWORD mode = 0;
  const bool typed = GetConsoleMode(console, &mode) != 0;
  CloseHandle(console);
  if (!typed) return 0;
  std::fputs(prompt, stderr);
  const int got = ReadLine(
      []() -> int {
        const int c = _getch();
        return c == 3 || c == 26 ? -1 : c;  // Ctrl-C, Ctrl-Z end the input
      },
      line);
  std::fputs("\n", stderr);
  return got;
#else
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return 0;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return 0;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  (void)!write(fd, prompt, std::strlen(prompt));
  // TCSAFLUSH also drops keys typed before echo went off, so they do not become part of the
  // secret.
  tcsetattr(fd, TCSAFLUSH, &quiet);
  const int got = ReadSecretFromDescriptor(fd, line);
  // Restored whatever the read returned; the flush discards the unread rest of a line that was too
  // long.
  tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!write(fd, "\n", 1);
  close(fd);
  return got;
#endif
}

}  // namespace korvalin::platform
