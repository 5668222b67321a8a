// Reading a secret a person types (a card PIN): from a file descriptor handed over by a script,
// or from the terminal with echo off. The secret never passes through argv, and its bytes are
// wiped when its buffer goes, on every path.
//
// The line is edited as a console line is, unseen: Backspace and Delete remove a character, the
// arrow keys, Home and End move within the line, Ctrl-U clears it; no key's escape bytes ever
// reach it. Ctrl-C abandons it. The terminal is given back as it was on every way out, a signal
// that ends the process included (secret_input_posix.cpp, secret_input_windows.cpp).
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
  // Add takes one byte at the end; false when the line would be longer than its limit.
  bool Add(char c);
  // Insert puts |c| before the byte at |at| (at most length()); false when too long.
  bool Insert(size_t at, char c);
  // Erase removes |count| bytes from |at| on (clamped to the line); the freed tail is wiped.
  void Erase(size_t at, size_t count);
  const char* text() const { return bytes_; }
  size_t length() const { return length_; }

 private:
  char bytes_[kSecretLineMax + 1] = {};
  size_t length_ = 0;
  size_t limit_;
};

// What the readers give.
inline constexpr int kSecretRead = 1;       // a line was read
inline constexpr int kSecretNone = 0;       // nothing could be read (for the terminal: there is none)
inline constexpr int kSecretTooLong = -1;   // the line is longer than the buffer's limit
inline constexpr int kSecretHoldsNul = -2;  // the line holds a NUL byte, which no PIN can carry
inline constexpr int kSecretAborted = -3;   // the person pressed Ctrl-C: there is no line
// On kSecretTooLong, kSecretHoldsNul and kSecretAborted the line is empty.

// SecretLineEditor applies the bytes a terminal sends for the keys typed to a SecretLine, as a
// console line editor does with echo off: printable bytes (UTF-8 included) go in at the cursor;
// Backspace (DEL, BS or |erase|) and Delete remove the character before or at the cursor; Left,
// Right, Home and End move it by whole characters; Ctrl-U (or |kill|) empties the line; Ctrl-C
// (or |interrupt|) abandons it; Enter ends it; Ctrl-D ends an empty one. Every other control byte
// and every escape sequence (ESC [ ... final, ESC O x, and ESC with the one byte after it, as
// Alt sends) is dropped whole.
class SecretLineEditor {
 public:
  enum class Step { kMore, kDone, kEnd, kAborted };

  SecretLineEditor(SecretLine* line, unsigned char erase, unsigned char kill,
                   unsigned char interrupt)
      : line_(line), erase_(erase), kill_(kill), interrupt_(interrupt) {}

  // Feed takes the next byte. kDone: Enter ended the line; kEnd: the input ended with no line;
  // kAborted: Ctrl-C. Bytes past the line's limit, or a NUL, are remembered: Finish refuses the
  // line.
  Step Feed(unsigned char c);
  // InEscape tells whether a sequence has begun: a reader that sees no byte follow an ESC soon
  // calls LoneEscape (the Escape key itself, which does nothing).
  bool InEscape() const { return state_ != State::kText; }
  void LoneEscape() { state_ = State::kText; }
  // Finish gives the reader's result for |step| and empties the line unless it is kSecretRead.
  int Finish(Step step);

 private:
  enum class State { kText, kEscape, kCsi, kCsiSecond, kSs3 };
  void Key(unsigned char final, unsigned parameter);
  void Left();
  void Right();

  SecretLine* line_;
  unsigned char erase_, kill_, interrupt_;
  size_t cursor_ = 0;
  State state_ = State::kText;
  unsigned parameter_ = 0;
  bool parameterStarted_ = false;
  bool tooLong_ = false;
  bool nul_ = false;
};

// ReadSecretFromDescriptor takes bytes up to a line end or the end of the input, unedited.
// One of the kSecret values.
int ReadSecretFromDescriptor(int fd, SecretLine* line);
// ReadSecretFromTerminal shows |prompt| on the terminal (the console on Windows) and reads one
// edited line with echo off. One of the kSecret values.
int ReadSecretFromTerminal(const char* prompt, SecretLine* line);

}  // namespace korvalin::platform
