// File names that every platform can hold, and names made unique within one call. Attachment
// extraction and MIME unpacking both write names that come from outside; these two rules are the
// only place where such a name is made fit for a folder on Linux and on Windows alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "base/utf8.h"  // the character boundaries names are cut at

namespace korvalin {

// MakePortableFileName rewrites the |length| bytes at |name| (one final path component in
// UTF-8, already cut to size by the caller at a character boundary) in place so that Windows
// and POSIX folders can both hold it, and so that no program that reads the name in a code page
// sees another name. Each of these becomes one '_', and the rest of the name, its extension
// included, stays:
// - bytes that are not UTF-8;
// - control characters: below 0x20, 0x7F, and U+0080 to U+009F;
// - the characters Windows refuses or reads as a path: \ / : * ? " < > |;
// - the look-alikes that a Windows code page best-fits to one of those or to '.' (fullwidth
//   and small forms, U+2215 DIVISION SLASH, U+2044 FRACTION SLASH, U+2236 RATIO, ...), so that
//   a name never turns into "..", a path or a drive when a host lists it in its code page;
// - format characters (Unicode Cf: bidi controls such as U+202E and U+2066-U+2069, zero-width
//   characters such as U+200B and U+FEFF, the soft hyphen), which show a name other than the
//   one it is.
// Trailing dots and spaces are then removed, and a Windows device name (IsWindowsDeviceName)
// gets a '_' in front. The prefix needs one byte of room:
// REQUIRES: |capacity| >= |length|; when |capacity| == |length| the last character makes way
// for it (and the dots and spaces that then end the name go too).
// Returns the new length (0 when nothing but dots and spaces was given).
size_t MakePortableFileName(char* name, size_t length, size_t capacity);

// IsPortableCharacter says whether the character |c| stays in a name under the rules of
// MakePortableFileName.
bool IsPortableCharacter(uint32_t c);

// IsWindowsDeviceName says whether |name| (|length| bytes of UTF-8) would name a device on
// Windows: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 and COM or LPT with a superscript digit
// (U+00B9, U+00B2, U+00B3), in any case, alone or before an extension ("con.txt", "Aux .pdf",
// "COM\u00B9.log").
bool IsWindowsDeviceName(const char* name, size_t length);

// NameForm says which characters the names a call writes may hold beyond the portable rules:
// any Unicode character (the command, which writes through the wide API on Windows), or only
// those that the host's ANSI code page holds exactly (the plug-in, whose host lists and opens
// files through that code page; platform::FitHostCodePage).
enum class NameForm {
  kUnicode,
  kHostCodePage,
};

// FoldName writes the form of a UTF-8 name under which names that a folder takes for one are
// equal (their case folding); false when it cannot, and the name then folds by ASCII case only.
using FoldName = bool (*)(std::string_view name, char* out, size_t capacity, size_t* length);

// NameTaken says whether the folder already holds |name| (|length| bytes) under another name
// than this one, or as a file the call wrote: a short name of a longer one, a case the fold
// missed. Asked of each name before it is claimed, so that it is numbered rather than written
// over what it opens.
struct NameTaken {
  bool (*taken)(void* context, const char* name, size_t length) = nullptr;
  void* context = nullptr;
};

// ClaimedNames remembers the file names that one call has written into one folder, so that a
// second entry or part of the same name cannot replace the first. Names compare without regard
// to case, as Windows folders do: by |fold| when given (the system's Unicode case folding),
// else by ASCII case.
// Cost: a claim costs O(its name's length), whatever the names claimed before: the record keeps
// the claimed names in a hash set and, for each numbered stem, the next number to try, so that
// names which all number to the same stem never search through each other's numbers.
class ClaimedNames {
 public:
  explicit ClaimedNames(FoldName fold = nullptr) : fold_(fold) {}
  ~ClaimedNames();
  ClaimedNames(const ClaimedNames&) = delete;
  ClaimedNames& operator=(const ClaimedNames&) = delete;

  // Claim records the name held in |name| (|*length| bytes, room for |capacity| bytes; no NUL
  // is written). A name not claimed before (nor taken by |taken|, when given) is kept as it is.
  // Any other is rewritten as "stem (k).ext" with the smallest k from 2 that gives a name
  // neither claimed nor taken (the extension is what follows the last dot that is not the first
  // byte), shortening the stem at a character boundary when the room is short: at most
  // |capacity| bytes and |maxCharacters| characters.
  // Returns kStatusOk; kStatusNoMemory when the record cannot grow; kStatusFailure when no
  // unique name fits. |name| and |*length| are changed only on success.
  [[nodiscard]] Status Claim(char* name, size_t* length, size_t capacity, size_t maxCharacters = SIZE_MAX,
                             const NameTaken* taken = nullptr);

  size_t count() const { return names_.count(); }

 private:
  // A hash set of byte strings, each with a number.
  class Table {
   public:
    Table() = default;
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    // Find gives the number kept with |key|, or null when it is not there.
    uint32_t* Find(const char* key, size_t length, uint64_t hash) const;
    [[nodiscard]] Status Insert(const char* key, size_t length, uint64_t hash, uint32_t number);
    size_t count() const { return count_; }

   private:
    struct Slot {
      uint64_t hash;
      uint32_t offset;  // where the key's bytes start in text_
      uint32_t length;
      uint32_t number;
    };
    Status Grow();
    Slot* slots_ = nullptr;  // open addressing; hash 0 marks an empty slot
    size_t slotCount_ = 0;   // a power of two, or 0
    size_t count_ = 0;
    char* text_ = nullptr;
    size_t textUsed_ = 0;
    size_t textCapacity_ = 0;
  };

  // Folded writes the compared form of a name into |out| (kFoldedMax bytes).
  static constexpr size_t kFoldedMax = 4096;
  size_t Folded(const char* name, size_t length, char* out) const;

  FoldName fold_;
  Table names_;     // the folded names claimed
  Table families_;  // "stem (#).ext", folded, per digit count: the next number to try
};

}  // namespace korvalin
