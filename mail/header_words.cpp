#include "mail/header_words.h"

#include <cstring>

#include "mail/codecs.h"

namespace korvalin {
namespace {

// The result area: appends are cut at its end, which keeps one byte for the NUL.
class BoundedText {
 public:
  BoundedText(char* out, size_t capacity) : out_(out), room_(capacity == 0 ? 0 : capacity - 1) {}

  size_t size() const { return size_; }
  size_t left() const { return room_ - size_; }
  uint8_t* end() { return reinterpret_cast<uint8_t*>(out_) + size_; }
  // done: the area is full, or a decoded NUL has ended the text.
  bool done() const { return ended_ || left() == 0; }

  void Append(std::string_view bytes) {
    if (ended_) return;
    const size_t n = bytes.size() < left() ? bytes.size() : left();
    if (n > 0) std::memcpy(out_ + size_, bytes.data(), n);
    size_ += n;
  }
  // Grow takes in |n| bytes already written at end(); a NUL among them ends the text there.
  void Grow(size_t n) {
    const void* nul = std::memchr(out_ + size_, 0, n);
    if (nul != nullptr) {
      n = static_cast<size_t>(static_cast<const char*>(nul) - (out_ + size_));
      ended_ = true;
    }
    size_ += n;
  }
  size_t Finish(size_t capacity) {
    if (capacity > 0) out_[size_] = 0;
    return size_;
  }

 private:
  char* out_;
  size_t room_;
  size_t size_ = 0;
  bool ended_ = false;
};

CharsetHint HintOfName(std::string_view name, CharsetHint hint) {
  if (name.size() > kCharsetNameMax) name = name.substr(0, kCharsetNameMax);
  if (FindNoCase("iso-8859-1", name, 0) != kNoMatch) return CharsetHint::Latin1;
  if (FindNoCase("utf-8", name, 0) != kNoMatch) return CharsetHint::Utf8;
  return hint;
}

}  // namespace

CharsetHint DecodeHeaderWords(std::string_view text, char* out, size_t capacity, size_t* length) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // Positions are int32 and a word's positions run two past its start.
  constexpr size_t kLongest = static_cast<size_t>(INT32_MAX) - 4;
  if (text.size() > kLongest) text = text.substr(0, kLongest);
  BoundedText result(out, capacity);
  CharsetHint hint = CharsetHint::None;
  size_t copied = 0;
  auto at = [](int32_t p) { return static_cast<size_t>(p); };
  // The walk goes on after the area is full or a NUL has ended the text, so that the hint is
  // that of the last word in every case.
  for (;;) {
    const int32_t s = FindNoCase("=?", text, static_cast<int32_t>(copied));
    const int32_t q1 = s == kNoMatch ? kNoMatch : FindNoCase("?", text, s + 2);
    if (q1 == kNoMatch) {
      result.Append(text.substr(copied));
      break;
    }
    const int32_t q2 = FindNoCase("?", text, q1 + 1);
    const bool base64 = q2 == q1 + 2 && text[at(q1) + 1] == 'B';
    hint = HintOfName(text.substr(at(s) + 2, at(q1) - at(s) - 2), hint);
    const int32_t start = q2 != kNoMatch ? q2 + 1 : q1 + 2;
    const int32_t e = FindNoCase("?=", text, start);
    if (e == kNoMatch) {
      result.Append(text.substr(copied));
      break;
    }
    result.Append(text.substr(copied, at(s) - copied));
    copied = at(e) + 2;
    if (result.done()) continue;
    // Decoded bytes never outnumber their encoded text, so they go straight into the result; a
    // word that does not fit the area is cut with the result.
    const auto* encoded = reinterpret_cast<const uint8_t*>(text.data()) + start;
    const size_t encodedLength = at(e) - at(start);
    if (base64) {
      size_t produced = result.left();
      Base64DecodeState state;
      if (Base64Decode(encoded, encodedLength, result.end(), &produced, &state, nullptr) != kStatusOk) {
        produced = result.left();  // the area was filled to its end
      }
      result.Grow(produced);
    } else {
      size_t produced = 0;
      DecodeQuotedPrintable(encoded, encodedLength, result.end(), result.left() + 1, &produced);
      result.Grow(produced);
    }
  }
  *length = result.Finish(capacity);
  return hint;
}

}  // namespace korvalin
