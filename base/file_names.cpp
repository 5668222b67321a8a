#include "base/file_names.h"

#include "base/ascii.h"
#include "base/utf8.h"

#include <cstring>
#include <new>

namespace korvalin {
namespace {

// FNV-1a over the folded bytes; never 0, which marks an empty slot.
uint64_t Hash(const char* name, size_t length) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < length; ++i) {
    h ^= static_cast<uint8_t>(name[i]);
    h *= 0x100000001b3ULL;
  }
  return h == 0 ? 1 : h;
}

// Whether the sequence of |n| bytes at |p| (as Utf8SequenceLength delimits it) is a character a
// name may hold: valid UTF-8 (no overlong or surrogate form), and no control character (C0,
// DEL, C1).
bool Acceptable(const char* p, size_t n) {
  uint32_t c = 0;
  if (DecodeUtf8(std::string_view(p, n), 0, &c) != n) return false;
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F);
}

// Removes the dots and spaces that end a name.
size_t TrimEnd(const char* name, size_t length) {
  while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) --length;
  return length;
}

// Where "stem" ends: at the last dot that is not the first byte, or at the end.
size_t StemLength(const char* name, size_t length) {
  for (size_t i = length; i > 1; --i) {
    if (name[i - 1] == '.') return i - 1;
  }
  return length;
}

// Writes the decimal digits of |k| to |out|; returns how many.
size_t FormatNumber(uint32_t k, char* out) {
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + k % 10);
    k /= 10;
  } while (k != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

}  // namespace

bool IsWindowsDeviceName(const char* name, size_t length) {
  // The device is named by what stands before the first dot, trailing spaces aside.
  size_t stem = 0;
  while (stem < length && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  auto is = [&](const char* device) { return stem == 3 && EqualNoCaseAscii(name, device, 3); };
  if (is("con") || is("prn") || is("aux") || is("nul")) return true;
  if (stem == 4 && (EqualNoCaseAscii(name, "com", 3) || EqualNoCaseAscii(name, "lpt", 3))) {
    return name[3] >= '1' && name[3] <= '9';
  }
  return false;
}

size_t MakePortableFileName(char* name, size_t length, size_t capacity) {
  // Every character a name may not hold becomes one '_', so the name never grows.
  const std::string_view in(name, length);
  size_t out = 0;
  for (size_t i = 0; i < length;) {
    const size_t n = Utf8SequenceLength(in, i);
    if (Acceptable(name + i, n)) {
      std::memmove(name + out, name + i, n);
      out += n;
    } else {
      name[out++] = '_';
    }
    i += n;
  }
  length = TrimEnd(name, out);
  if (length == 0 || !IsWindowsDeviceName(name, length)) return length;
  if (length == capacity) {
    // The last character makes way for the prefix, and what then ends the name is trimmed.
    length = TrimEnd(name, Utf8PrefixLength(std::string_view(name, length), length - 1));
  }
  std::memmove(name + 1, name, length);
  name[0] = '_';
  return length + 1;
}

ClaimedNames::~ClaimedNames() {
  delete[] slots_;
  delete[] text_;
}

size_t ClaimedNames::Folded(const char* name, size_t length, char* out) const {
  size_t n = 0;
  if (fold_ != nullptr && fold_(std::string_view(name, length), out, kFoldedMax, &n)) return n;
  n = length < kFoldedMax ? length : kFoldedMax;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(FoldAscii(name[i]));
  return n;
}

ClaimedNames::Slot* ClaimedNames::Find(const char* name, size_t length, uint64_t hash) const {
  if (slotCount_ == 0) return nullptr;
  for (size_t i = hash & (slotCount_ - 1);; i = (i + 1) & (slotCount_ - 1)) {
    Slot& s = slots_[i];
    if (s.hash == 0) return nullptr;
    if (s.hash == hash && s.length == length && (length == 0 || std::memcmp(text_ + s.offset, name, length) == 0)) {
      return &s;
    }
  }
}

Status ClaimedNames::Grow() {
  const size_t newCount = slotCount_ == 0 ? 64 : slotCount_ * 2;
  Slot* fresh = new (std::nothrow) Slot[newCount]();
  if (fresh == nullptr) return kStatusNoMemory;
  for (size_t i = 0; i < slotCount_; ++i) {
    if (slots_[i].hash == 0) continue;
    size_t j = slots_[i].hash & (newCount - 1);
    while (fresh[j].hash != 0) j = (j + 1) & (newCount - 1);
    fresh[j] = slots_[i];
  }
  delete[] slots_;
  slots_ = fresh;
  slotCount_ = newCount;
  return kStatusOk;
}

Status ClaimedNames::Insert(const char* name, size_t length, uint64_t hash) {
  if ((count_ + 1) * 2 > slotCount_ && Grow() != kStatusOk) return kStatusNoMemory;
  if (length > UINT32_MAX || textUsed_ > UINT32_MAX - length) return kStatusNoMemory;
  if (textUsed_ + length > textCapacity_) {
    size_t room = textCapacity_ == 0 ? 4096 : textCapacity_ * 2;
    while (room < textUsed_ + length) room *= 2;
    char* text = new (std::nothrow) char[room];
    if (text == nullptr) return kStatusNoMemory;
    if (textUsed_ != 0) std::memcpy(text, text_, textUsed_);
    delete[] text_;
    text_ = text;
    textCapacity_ = room;
  }
  if (length != 0) std::memcpy(text_ + textUsed_, name, length);
  size_t i = hash & (slotCount_ - 1);
  while (slots_[i].hash != 0) i = (i + 1) & (slotCount_ - 1);
  slots_[i] = Slot{hash, static_cast<uint32_t>(textUsed_), static_cast<uint32_t>(length), 2};
  textUsed_ += length;
  ++count_;
  return kStatusOk;
}

Status ClaimedNames::Claim(char* name, size_t* length, size_t capacity, size_t maxCharacters) {
  const size_t n = *length;
  char folded[kFoldedMax];
  const size_t foldedLength = Folded(name, n, folded);
  const uint64_t originalHash = Hash(folded, foldedLength);
  const Slot* original = Find(folded, foldedLength, originalHash);
  if (original == nullptr) return Insert(folded, foldedLength, originalHash);
  // Numbers below the one this name reached last time are all taken already.
  const uint32_t first = original->nextNumber;

  const size_t stem = StemLength(name, n);
  const size_t extension = n - stem;
  const size_t extensionCharacters = Utf8CharacterCount(std::string_view(name + stem, extension));
  char candidate[1024];
  const size_t room = capacity < sizeof candidate ? capacity : sizeof candidate;
  for (uint32_t k = first; k != 0; ++k) {
    char suffix[16] = " (";
    size_t suffixLength = 2 + FormatNumber(k, suffix + 2);
    suffix[suffixLength++] = ')';
    if (suffixLength + extension >= room || suffixLength + extensionCharacters >= maxCharacters) {
      return kStatusFailure;
    }
    // The stem keeps what fits, cut at a character boundary, in bytes and in characters.
    const std::string_view stemText(name, stem);
    size_t keep = Utf8PrefixLength(stemText, room - suffixLength - extension);
    const size_t characterRoom = maxCharacters - suffixLength - extensionCharacters;
    while (keep > 0 && Utf8CharacterCount(stemText.substr(0, keep)) > characterRoom) {
      keep = Utf8PrefixLength(stemText, keep - 1);
    }
    if (keep == 0) return kStatusFailure;
    std::memcpy(candidate, name, keep);
    std::memcpy(candidate + keep, suffix, suffixLength);
    std::memcpy(candidate + keep + suffixLength, name + stem, extension);
    const size_t total = keep + suffixLength + extension;
    char foldedCandidate[kFoldedMax];
    const size_t foldedTotal = Folded(candidate, total, foldedCandidate);
    const uint64_t hash = Hash(foldedCandidate, foldedTotal);
    if (Find(foldedCandidate, foldedTotal, hash) != nullptr) continue;
    const Status status = Insert(foldedCandidate, foldedTotal, hash);
    if (status != kStatusOk) return status;
    // Insert may have moved the slots: look the original up again to note where to go on.
    Find(folded, foldedLength, originalHash)->nextNumber = k + 1;
    std::memcpy(name, candidate, total);
    *length = total;
    return kStatusOk;
  }
  return kStatusFailure;
}

}  // namespace korvalin
