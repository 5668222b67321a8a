#include "base/file_names.h"

#include "base/ascii.h"
#include "base/utf8.h"

#include <cstring>
#include <new>

namespace korvalin {
namespace {

// A hash of the folded bytes, eight at a time (a name is hashed several times per claim); never
// 0, which marks an empty slot.
uint64_t Hash(const char* name, size_t length) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ length;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, name + i, 8);
    h = (h ^ word) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  uint64_t tail = 0;
  if (i < length) std::memcpy(&tail, name + i, length - i);
  h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 29;
  return h == 0 ? 1 : h;
}

// The look-alikes of \ / : * ? " < > | and '.' that Windows best-fits to them when it writes a
// name in a code page that lacks them, and some that no reader tells apart from them: fullwidth,
// small and vertical forms, and the modifier letters, punctuation and operators of their shape.
// Sorted, for a binary search.
constexpr uint32_t kLookAlikes[] = {
    0x01C0,  // | dental click
    0x02BA,  // " modifier double prime
    0x02C2,  // < modifier left arrowhead
    0x02C3,  // > modifier right arrowhead
    0x02D0,  // : modifier triangular colon
    0x02DD,  // " double acute accent
    0x02EE,  // " modifier double apostrophe
    0x02F6,  // " modifier middle double acute accent
    0x02F8,  // : modifier raised colon
    0x0589,  // : Armenian full stop
    0x05C3,  // : Hebrew sof pasuq
    0x2024,  // . one dot leader
    0x2025,  // .. two dot leader
    0x2033,  // " double prime
    0x2044,  // / fraction slash
    0x204E,  // * low asterisk
    0x2215,  // / division slash
    0x2216,  // \ set minus
    0x2217,  // * asterisk operator
    0x2223,  // | divides
    0x2236,  // : ratio
    0x2329,  // < left-pointing angle bracket
    0x232A,  // > right-pointing angle bracket
    0x2502,  // | box drawings light vertical
    0x2571,  // / box drawings light diagonal
    0x2572,  // \ box drawings light diagonal
    0x27E8,  // < mathematical left angle bracket
    0x27E9,  // > mathematical right angle bracket
    0x29F5,  // \ reverse solidus operator
    0x29F8,  // / big solidus
    0x29F9,  // \ big reverse solidus
    0x3002,  // . ideographic full stop
    0x3003,  // " ditto mark
    0x3008,  // < left angle bracket
    0x3009,  // > right angle bracket
    0xA789,  // : modifier colon
    0xFE13,  // : vertical colon
    0xFE16,  // ? vertical question mark
    0xFE52,  // . small full stop
    0xFE55,  // : small colon
    0xFE56,  // ? small question mark
    0xFE61,  // * small asterisk
    0xFE64,  // < small less-than
    0xFE65,  // > small greater-than
    0xFE68,  // \ small reverse solidus
    0xFF02,  // " fullwidth quotation mark
    0xFF0A,  // * fullwidth asterisk
    0xFF0E,  // . fullwidth full stop
    0xFF0F,  // / fullwidth solidus
    0xFF1A,  // : fullwidth colon
    0xFF1C,  // < fullwidth less-than
    0xFF1E,  // > fullwidth greater-than
    0xFF1F,  // ? fullwidth question mark
    0xFF3C,  // \ fullwidth reverse solidus
    0xFF5C,  // | fullwidth vertical line
    0xFF61,  // . halfwidth ideographic full stop
    0xFFE8,  // | halfwidth forms light vertical
};

// The format characters (Unicode general category Cf), as ranges.
struct Range {
  uint32_t first;
  uint32_t last;
};
constexpr Range kFormatCharacters[] = {
    {0xAD, 0xAD},         {0x600, 0x605},       {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},       {0x890, 0x891},       {0x8E2, 0x8E2},     {0x180E, 0x180E},
    {0x200B, 0x200F},     {0x202A, 0x202E},     {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},     {0xFFF9, 0xFFFB},     {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F},   {0x1BCA0, 0x1BCA3},   {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool IsLookAlike(uint32_t c) {
  size_t low = 0;
  size_t high = sizeof kLookAlikes / sizeof kLookAlikes[0];
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (kLookAlikes[middle] == c) return true;
    if (kLookAlikes[middle] < c) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

bool IsFormatCharacter(uint32_t c) {
  for (const Range& r : kFormatCharacters) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

// Whether the sequence of |n| bytes at |p| (as Utf8SequenceLength delimits it) is a character a
// name may hold: valid UTF-8 (no overlong or surrogate form) and portable.
bool Acceptable(const char* p, size_t n) {
  uint32_t c = 0;
  if (DecodeUtf8(std::string_view(p, n), 0, &c) != n) return false;
  return IsPortableCharacter(c);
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

bool IsPortableCharacter(uint32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
  if (c < 0x80) return std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) == std::string_view::npos;
  return !IsLookAlike(c) && !IsFormatCharacter(c);
}

bool IsWindowsDeviceName(const char* name, size_t length) {
  // The device is named by what stands before the first dot, trailing spaces aside.
  size_t stem = 0;
  while (stem < length && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  auto is = [&](const char* device) { return stem == 3 && EqualNoCaseAscii(name, device, 3); };
  if (is("con") || is("prn") || is("aux") || is("nul")) return true;
  if (stem < 4 || !(EqualNoCaseAscii(name, "com", 3) || EqualNoCaseAscii(name, "lpt", 3))) return false;
  if (stem == 4) return name[3] >= '1' && name[3] <= '9';
  // The superscript digits one, two and three (U+00B9, U+00B2, U+00B3) count as their digits.
  const auto b = [&](size_t i) { return static_cast<uint8_t>(name[i]); };
  return stem == 5 && b(3) == 0xC2 && (b(4) == 0xB9 || b(4) == 0xB2 || b(4) == 0xB3);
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

ClaimedNames::~ClaimedNames() = default;

ClaimedNames::Table::~Table() {
  delete[] slots_;
  delete[] text_;
}

uint32_t* ClaimedNames::Table::Find(const char* key, size_t length, uint64_t hash) const {
  if (slotCount_ == 0) return nullptr;
  for (size_t i = hash & (slotCount_ - 1);; i = (i + 1) & (slotCount_ - 1)) {
    Slot& s = slots_[i];
    if (s.hash == 0) return nullptr;
    if (s.hash == hash && s.length == length && (length == 0 || std::memcmp(text_ + s.offset, key, length) == 0)) {
      return &s.number;
    }
  }
}

Status ClaimedNames::Table::Grow() {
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

Status ClaimedNames::Table::Insert(const char* key, size_t length, uint64_t hash, uint32_t number) {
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
  if (length != 0) std::memcpy(text_ + textUsed_, key, length);
  size_t i = hash & (slotCount_ - 1);
  while (slots_[i].hash != 0) i = (i + 1) & (slotCount_ - 1);
  slots_[i] = Slot{hash, static_cast<uint32_t>(textUsed_), static_cast<uint32_t>(length), number};
  textUsed_ += length;
  ++count_;
  return kStatusOk;
}

size_t ClaimedNames::Folded(const char* name, size_t length, char* out) const {
  size_t n = 0;
  if (fold_ != nullptr && fold_(std::string_view(name, length), out, kFoldedMax, &n)) return n;
  n = length < kFoldedMax ? length : kFoldedMax;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(FoldAscii(name[i]));
  return n;
}

Status ClaimedNames::Claim(char* name, size_t* length, size_t capacity, size_t maxCharacters,
                           const NameTaken* taken) {
  const size_t n = *length;
  const auto isTaken = [&](const char* candidate, size_t size) {
    return taken != nullptr && taken->taken != nullptr && taken->taken(taken->context, candidate, size);
  };
  char folded[kFoldedMax];
  const size_t foldedLength = Folded(name, n, folded);
  const uint64_t originalHash = Hash(folded, foldedLength);
  if (names_.Find(folded, foldedLength, originalHash) == nullptr && !isTaken(name, n)) {
    return names_.Insert(folded, foldedLength, originalHash, 0);
  }

  const size_t stem = StemLength(name, n);
  const size_t extension = n - stem;
  const size_t extensionCharacters = Utf8CharacterCount(std::string_view(name + stem, extension));
  const std::string_view stemText(name, stem);
  char candidate[1024];
  const size_t room = capacity < sizeof candidate ? capacity : sizeof candidate;
  // Where each character of the stem ends, once: boundary[c] is the length of its first c
  // characters, as far as the room goes.
  uint16_t boundary[sizeof candidate + 1];
  size_t characters = 0;
  boundary[0] = 0;
  for (size_t at = 0; at < stem && at < room;) {
    at += static_cast<uint8_t>(name[at]) < 0x80 ? 1 : Utf8SequenceLength(stemText, at);
    boundary[++characters] = static_cast<uint16_t>(at);
  }
  // The numbers of one digit count share one cut of the stem: "stem (#).ext" with that many
  // digits is a family whose next number to try is kept, and every number below it is taken
  // (claims are never given back), so each number is tried at most once per family.
  uint32_t lowest = 1;  // of the digit count
  for (size_t digits = 1; digits <= 10; ++digits, lowest = lowest > UINT32_MAX / 10 ? UINT32_MAX : lowest * 10) {
    const uint32_t highest = digits == 10 ? UINT32_MAX - 1 : lowest * 10 - 1;
    const size_t suffixLength = digits + 3;  // " (" digits ")"
    if (suffixLength + extension >= room || suffixLength + extensionCharacters >= maxCharacters) {
      return kStatusFailure;
    }
    // The stem keeps what fits, cut at a character boundary, in bytes and in characters.
    const size_t byteRoom = room - suffixLength - extension;
    const size_t characterRoom = maxCharacters - suffixLength - extensionCharacters;
    while (characters > 0 && (characters > characterRoom || boundary[characters] > byteRoom)) --characters;
    const size_t keep = boundary[characters];
    if (keep == 0) return kStatusFailure;
    std::memcpy(candidate, name, keep);
    std::memcpy(candidate + keep, " (", 2);
    const size_t digitsAt = keep + 2;
    std::memset(candidate + digitsAt, '#', digits);
    candidate[digitsAt + digits] = ')';
    std::memcpy(candidate + digitsAt + digits + 1, name + stem, extension);
    const size_t total = keep + suffixLength + extension;

    char family[kFoldedMax];
    const size_t familyLength = Folded(candidate, total, family);
    const uint64_t familyHash = Hash(family, familyLength);
    uint32_t* next = families_.Find(family, familyLength, familyHash);
    uint32_t k = lowest < 2 ? 2 : lowest;
    if (next != nullptr && *next > k) k = *next;
    for (; k <= highest; ++k) {
      if (FormatNumber(k, candidate + digitsAt) != digits) break;
      char foldedCandidate[kFoldedMax];
      const size_t foldedTotal = Folded(candidate, total, foldedCandidate);
      const uint64_t hash = Hash(foldedCandidate, foldedTotal);
      if (names_.Find(foldedCandidate, foldedTotal, hash) != nullptr || isTaken(candidate, total)) continue;
      Status status = names_.Insert(foldedCandidate, foldedTotal, hash, 0);
      if (status != kStatusOk) return status;
      // The insertion may have moved the families' slots: look the family up again.
      next = families_.Find(family, familyLength, familyHash);
      if (next != nullptr) {
        *next = k + 1;
      } else if ((status = families_.Insert(family, familyLength, familyHash, k + 1)) != kStatusOk) {
        return status;
      }
      std::memcpy(name, candidate, total);
      *length = total;
      return kStatusOk;
    }
    // Every number of this digit count is taken.
    next = families_.Find(family, familyLength, familyHash);
    if (next != nullptr) {
      *next = highest + 1;
    } else if (families_.Insert(family, familyLength, familyHash, highest + 1) != kStatusOk) {
      return kStatusNoMemory;
    }
  }
  return kStatusFailure;
}

}  // namespace korvalin
