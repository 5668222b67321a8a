// The secret line, its editing and the reading of a script's line, the same on every system;
// the terminals are in secret_input_posix.cpp and secret_input_windows.cpp.
#include "platform/secret_input.h"

#include <cstdint>
#include <cstring>

#include "platform/descriptor.h"
#include "platform/secure_memory.h"

namespace korvalin::platform {

namespace {

constexpr unsigned char kCtrlC = 0x03;
constexpr unsigned char kCtrlD = 0x04;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kCtrlU = 0x15;
constexpr unsigned char kEscape = 0x1b;
constexpr unsigned char kDelete = 0x7f;

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void SecretLine::Clear() {
  SecureWipe(bytes_, sizeof bytes_);
  length_ = 0;
}

bool SecretLine::Add(char c) { return Insert(length_, c); }

bool SecretLine::Insert(size_t at, char c) {
  if (length_ >= limit_ || at > length_) return false;
  std::memmove(bytes_ + at + 1, bytes_ + at, length_ - at);
  bytes_[at] = c;
  ++length_;
  return true;
}

void SecretLine::Erase(size_t at, size_t count) {
  if (at >= length_) return;
  if (count > length_ - at) count = length_ - at;
  std::memmove(bytes_ + at, bytes_ + at + count, length_ - at - count);
  length_ -= count;
  SecureWipe(bytes_ + length_, count);
}

void SecretLineEditor::Left() {
  while (cursor_ > 0) {
    --cursor_;
    if (!Continuation(line_->text()[cursor_])) break;
  }
}

void SecretLineEditor::Right() {
  if (cursor_ >= line_->length()) return;
  ++cursor_;
  while (cursor_ < line_->length() && Continuation(line_->text()[cursor_])) ++cursor_;
}

// Key acts on the final byte of a sequence: the cursor keys and Delete; the others do nothing.
void SecretLineEditor::Key(unsigned char final, unsigned parameter) {
  switch (final) {
    case 'D': Left(); break;
    case 'C': Right(); break;
    case 'H': cursor_ = 0; break;
    case 'F': cursor_ = line_->length(); break;
    case '~':
      if (parameter == 1 || parameter == 7) {
        cursor_ = 0;
      } else if (parameter == 4 || parameter == 8) {
        cursor_ = line_->length();
      } else if (parameter == 3) {
        const size_t at = cursor_;
        Right();
        line_->Erase(at, cursor_ - at);
        cursor_ = at;
      }
      break;
    default: break;
  }
}

SecretLineEditor::Step SecretLineEditor::Feed(unsigned char c) {
  switch (state_) {
    case State::kEscape:
      // ESC [ and ESC O begin a sequence; any other byte is Alt with a key, dropped with it.
      state_ = c == '[' ? State::kCsi : (c == 'O' ? State::kSs3 : State::kText);
      parameter_ = 0;
      parameterStarted_ = false;
      return Step::kMore;
    case State::kSs3:
      state_ = State::kText;
      Key(c, 0);
      return Step::kMore;
    case State::kCsiSecond:  // ESC [ [ x: the Linux console's function keys
      state_ = State::kText;
      return Step::kMore;
    case State::kCsi:
      if (c == '[' && !parameterStarted_) {
        state_ = State::kCsiSecond;
      } else if (c >= '0' && c <= '9') {
        if (parameter_ < 1000) parameter_ = parameter_ * 10 + (c - '0');
        parameterStarted_ = true;
      } else if (c >= 0x20 && c <= 0x3f) {
        parameterStarted_ = true;  // ';' between parameters, intermediates: only the first counts
      } else if (c >= 0x40 && c <= 0x7e) {
        state_ = State::kText;
        Key(c, parameter_);
      } else {
        state_ = State::kText;  // a control byte cancels a sequence
      }
      return Step::kMore;
    case State::kText: break;
  }
  if (c == '\r' || c == '\n') return Step::kDone;
  if (c == kCtrlC || (interrupt_ != 0 && c == interrupt_)) return Step::kAborted;
  if (c == kCtrlD) return line_->length() == 0 && !tooLong_ && !nul_ ? Step::kEnd : Step::kMore;
  if (c == kEscape) {
    state_ = State::kEscape;
    return Step::kMore;
  }
  if (c == kDelete || c == kBackspace || (erase_ != 0 && c == erase_)) {
    const size_t at = cursor_;
    Left();
    line_->Erase(cursor_, at - cursor_);
    return Step::kMore;
  }
  if (c == kCtrlU || (kill_ != 0 && c == kill_)) {
    line_->Clear();
    cursor_ = 0;
    tooLong_ = false;
    nul_ = false;
    return Step::kMore;
  }
  if (c == 0) {
    nul_ = true;
    return Step::kMore;
  }
  if (c < 0x20) return Step::kMore;
  if (!line_->Insert(cursor_, static_cast<char>(c))) {
    tooLong_ = true;
  } else {
    ++cursor_;
  }
  return Step::kMore;
}

int SecretLineEditor::Finish(Step step) {
  int result = kSecretRead;
  if (step == Step::kAborted) {
    result = kSecretAborted;
  } else if (step == Step::kEnd) {
    result = kSecretNone;
  } else if (nul_) {
    result = kSecretHoldsNul;
  } else if (tooLong_) {
    result = kSecretTooLong;
  }
  if (result != kSecretRead) line_->Clear();
  cursor_ = 0;
  return result;
}

// A script's line is taken as it comes: no editing, but a NUL is refused as from a person.
int ReadSecretFromDescriptor(int fd, SecretLine* line) {
  bool any = false;
  bool nul = false;
  for (;;) {
    uint8_t c = 0;
    if (ReadSome(fd, &c, 1) != 1) break;
    any = true;
    if (c == '\n' || c == '\r') break;
    if (c == 0) nul = true;
    if (!line->Add(static_cast<char>(c))) {
      line->Clear();
      return kSecretTooLong;
    }
  }
  if (nul) {
    line->Clear();
    return kSecretHoldsNul;
  }
  return any ? kSecretRead : kSecretNone;
}

}  // namespace korvalin::platform
