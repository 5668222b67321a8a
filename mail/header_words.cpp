#include "mail/header_words.h"

#include <cstring>

#include "base/ascii.h"
#include "mail/codecs.h"
#include "platform/charset_convert.h"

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

namespace {

struct Utf8Word {
  std::string_view charset;
  bool base64 = false;
  std::string_view text;
  size_t end = 0;  // after its "?="
};

// ReadWord reads the encoded word that starts with the "=?" at |p|; false when none does.
bool ReadWord(std::string_view s, size_t p, Utf8Word* word) {
  const size_t q1 = s.find('?', p + 2);
  if (q1 == std::string_view::npos || q1 == p + 2 || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
  const char encoding = s[q1 + 1];
  if (encoding != 'b' && encoding != 'B' && encoding != 'q' && encoding != 'Q') return false;
  const size_t e = s.find("?=", q1 + 3);
  if (e == std::string_view::npos) return false;
  std::string_view charset = s.substr(p + 2, q1 - p - 2);
  if (charset.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  const size_t star = charset.find('*');  // charset*language
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  *word = Utf8Word{charset, encoding == 'b' || encoding == 'B', s.substr(q1 + 3, e - q1 - 3), e + 2};
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendWordBytes(const Utf8Word& word, std::string* bytes) {
  if (word.base64) {
    std::string decoded(word.text.size(), '\0');
    size_t produced = decoded.size();
    Base64DecodeState state;
    if (Base64Decode(reinterpret_cast<const uint8_t*>(word.text.data()), word.text.size(),
                     reinterpret_cast<uint8_t*>(decoded.data()), &produced, &state, nullptr) == kStatusOk) {
      bytes->append(decoded, 0, produced);
    }
    return;
  }
  const std::string_view t = word.text;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      bytes->push_back(' ');
    } else if (t[i] == '=' && i + 2 < t.size() && HexValue(t[i + 1]) >= 0 && HexValue(t[i + 2]) >= 0) {
      bytes->push_back(static_cast<char>(HexValue(t[i + 1]) * 16 + HexValue(t[i + 2])));
      i += 2;
    } else {
      bytes->push_back(t[i]);
    }
  }
}

// AppendConverted appends |bytes| read in |charset| (empty: none named) to |utf8|.
void AppendConverted(std::string_view charset, std::string_view bytes, std::string* utf8) {
  if (bytes.empty()) return;
  const size_t at = utf8->size();
  // A byte of any charset gives at most three bytes of UTF-8. A run whose room a string cannot
  // hold (past 1.4 GB with a 32-bit size_t, where the sum would wrap) is left out.
  const size_t most = utf8->max_size() - at;
  if (most < 4 || bytes.size() > (most - 4) / 3) return;
  utf8->resize(at + bytes.size() * 3 + 4);
  size_t n = 0;
  char* out = utf8->data() + at;
  const size_t room = utf8->size() - at;
  if (!(!charset.empty() && platform::ConvertToUtf8(charset, bytes, out, room, &n)) &&
      !platform::ConvertToUtf8("utf-8", bytes, out, room, &n)) {
    (void)platform::ConvertToUtf8("windows-1252", bytes, out, room, &n);
  }
  utf8->resize(at + n);
}

}  // namespace

CharsetHint DecodeHeaderWordsToUtf8(std::string_view text, std::string* utf8) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  utf8->clear();
  std::string pending;            // bytes of the current run of words, not yet converted
  std::string_view pendingCharset;
  auto flush = [&] {
    AppendConverted(pendingCharset, pending, utf8);
    pending.clear();
  };
  size_t i = 0;
  bool afterWord = false;
  while (i < text.size()) {
    const size_t p = text.find("=?", i);
    Utf8Word word;
    if (p == std::string_view::npos || !ReadWord(text, p, &word)) {
      const size_t end = p == std::string_view::npos ? text.size() : p + 2;
      flush();
      AppendConverted({}, text.substr(i, end - i), utf8);
      i = end;
      afterWord = false;
      continue;
    }
    const std::string_view gap = text.substr(i, p - i);
    const bool blanks = gap.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!(afterWord && blanks) && !gap.empty()) {
      flush();
      AppendConverted({}, gap, utf8);
    }
    if (!EqualNoCaseAscii(pendingCharset, word.charset)) {
      flush();
      pendingCharset = word.charset;
    }
    AppendWordBytes(word, &pending);
    afterWord = true;
    i = word.end;
  }
  flush();
  char ignored[1];
  size_t length = 0;
  return DecodeHeaderWords(text, ignored, sizeof ignored, &length);
}

}  // namespace korvalin
