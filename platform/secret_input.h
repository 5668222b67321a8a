// Reading a secret a person types (a card PIN): from a file descriptor handed over by a script,
// or from the terminal with echo off. The secret never passes through argv, and its bytes are
// wiped when its buffer goes, on every path.
#pragma once

#include <cstddef>

#include "platform/secure_memory.h"

namespace korvalin::platform {

inline constexpr size_t kSecretLineMax = 1999;

// SecretLine holds one line of secret text, at most |limit| bytes (at most kSecretLineMax),
// NUL-terminated, locked in memory where the system allows it, and wipes it on Clear and when
// destroyed.
class SecretLine {
 public:
  explicit SecretLine(size_t limit) : limit_(limit < kSecretLineMax ? limit : kSecretLineMax) {
    LockMemory(bytes_, sizeof bytes_);
  }
  ~SecretLine() {
    Clear();
    UnlockMemory(bytes_, sizeof bytes_);
  }
  SecretLine(const SecretLine&) = delete;
  SecretLine& operator=(const SecretLine&) = delete;

  void Clear();
  // Add takes one byte; false when the line would be longer than its limit.
  bool Add(char c);
  const char* text() const { return bytes_; }
  size_t length() const { return length_; }

 private:
  char bytes_[kSecretLineMax + 1] = {};
  size_t length_ = 0;
  size_t limit_;
};

// Both readers take bytes up to a line end or the end of the input.
// Returns 1: a line was read; 0: nothing could be read (for the terminal: there is none);
// -1: the line is longer than the buffer's limit.
int ReadSecretFromDescriptor(int fd, SecretLine* line);
// ReadSecretFromTerminal shows |prompt| on the terminal and reads with echo off.
int ReadSecretFromTerminal(const char* prompt, SecretLine* line);

}  // namespace korvalin::platform
