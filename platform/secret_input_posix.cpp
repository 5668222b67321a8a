// The PIN from the terminal on POSIX systems: /dev/tty without echo, without the line
// discipline's own editing (which would pass the arrow keys' escape bytes into the line) and
// without its signal keys, so that Ctrl-C is a key the editor sees. A signal that ends the process
// while the terminal is changed gives it back first.
#include "platform/secret_input.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace korvalin::platform {

namespace {

// An escape sequence arrives whole at once; an ESC with nothing after it this long is the
// Escape key alone.
constexpr int kEscapeWaitMs = 100;

// The signals that end a process by default and that a person or the system may send while the
// PIN is typed (SIGKILL cannot be caught; nothing can give the terminal back then).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGABRT};
constexpr size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// What the handler needs, set before the terminal changes and cleared after it is restored.
volatile sig_atomic_t gTerminal = -1;
termios gSaved;

extern "C" void RestoreTerminalAndDie(int signal) {
  const int fd = gTerminal;
  if (fd >= 0) (void)tcsetattr(fd, TCSANOW, &gSaved);
  // The signal's own action now ends the process, as it would have without us; it is blocked
  // in this handler and delivered when the handler returns.
  struct sigaction plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  (void)sigaction(signal, &plain, nullptr);
  (void)raise(signal);
}

// TerminalGuard changes the terminal for one secret line and gives it back when it goes, with
// the signal handlers that were there before.
class TerminalGuard {
 public:
  explicit TerminalGuard(int fd) : fd_(fd) {}
  ~TerminalGuard() { Restore(); }
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  bool Quiet(termios* saved) {
    if (tcgetattr(fd_, saved) != 0) return false;
    gSaved = *saved;
    gTerminal = fd_;
    struct sigaction restore;
    std::memset(&restore, 0, sizeof restore);
    restore.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) {
      installed_[i] = sigaction(kEndingSignals[i], nullptr, &previous_[i]) == 0 &&
                      previous_[i].sa_handler != SIG_IGN &&
                      sigaction(kEndingSignals[i], &restore, nullptr) == 0;
    }
    termios quiet = *saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    quiet.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | IXON);
    quiet.c_iflag |= ICRNL;
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    changed_ = true;
    return tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }

  void Restore() {
    if (!changed_) return;
    changed_ = false;
    (void)tcsetattr(fd_, TCSAFLUSH, &gSaved);
    gTerminal = -1;
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (installed_[i]) (void)sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }

 private:
  int fd_;
  bool changed_ = false;
  struct sigaction previous_[kSignalCount];
  bool installed_[kSignalCount] = {};
};

// NextByte reads one byte, or waits at most |waitMs| for it (-1: without end). 1 a byte, 0 none
// came in time, -1 the terminal is gone.
int NextByte(int fd, unsigned char* c, int waitMs) {
  for (;;) {
    if (waitMs >= 0) {
      pollfd ready{fd, POLLIN, 0};
      const int n = poll(&ready, 1, waitMs);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? 0 : -1;
    }
    const ssize_t got = read(fd, c, 1);
    if (got == 1) return 1;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

int ReadSecretFromTerminal(const char* prompt, SecretLine* line) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return kSecretNone;
  termios saved;
  int result = kSecretNone;
  {
    TerminalGuard guard(fd);
    if (!guard.Quiet(&saved)) {
      guard.Restore();
      close(fd);
      return kSecretNone;
    }
    (void)!write(fd, prompt, std::strlen(prompt));
    SecretLineEditor editor(line, saved.c_cc[VERASE], saved.c_cc[VKILL], saved.c_cc[VINTR]);
    SecretLineEditor::Step step = SecretLineEditor::Step::kMore;
    while (step == SecretLineEditor::Step::kMore) {
      unsigned char c = 0;
      const int got = NextByte(fd, &c, editor.InEscape() ? kEscapeWaitMs : -1);
      if (got == 0) {
        editor.LoneEscape();
        continue;
      }
      if (got < 0) {
        step = SecretLineEditor::Step::kEnd;
        break;
      }
      step = editor.Feed(c);
    }
    result = editor.Finish(step);
    guard.Restore();
  }
  (void)!write(fd, "\n", 1);
  close(fd);
  return result;
}

}  // namespace korvalin::platform
