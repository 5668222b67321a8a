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
// and POSIX folders can both hold it: control characters (below 0x20, 0x7F, and U+0080 to
// U+009F) and bytes that are not UTF-8 become '_'; trailing dots and spaces are removed; a
// Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, alone or before
// an extension, "con.txt", "Aux .pdf") gets a '_' in front. The prefix needs one byte of room:
// REQUIRES: |capacity| >= |length|; when |capacity| == |length| the last character makes way
// for it (and the dots and spaces that then end the name go too).
// Returns the new length (0 when nothing but dots and spaces was given).
size_t MakePortableFileName(char* name, size_t length, size_t capacity);

// IsWindowsDeviceName says whether |name| (|length| bytes) would name a device on Windows.
bool IsWindowsDeviceName(const char* name, size_t length);

// FoldName writes the form of a UTF-8 name under which names that a folder takes for one are
// equal (their case folding); false when it cannot, and the name then folds by ASCII case only.
using FoldName = bool (*)(std::string_view name, char* out, size_t capacity, size_t* length);

// ClaimedNames remembers the file names that one call has written into one folder, so that a
// second entry or part of the same name cannot replace the first. Names compare without regard
// to case, as Windows folders do: by |fold| when given (the system's Unicode case folding),
// else by ASCII case.
class ClaimedNames {
 public:
  explicit ClaimedNames(FoldName fold = nullptr) : fold_(fold) {}
  ~ClaimedNames();
  ClaimedNames(const ClaimedNames&) = delete;
  ClaimedNames& operator=(const ClaimedNames&) = delete;

  // Claim records the name held in |name| (|*length| bytes, room for |capacity| bytes; no NUL
  // is written). A name not claimed before is kept as it is. A name claimed before is rewritten
  // as "stem (k).ext" with the smallest free k from 2 (the extension is what follows the last
  // dot that is not the first byte), shortening the stem at a character boundary when the room
  // is short: at most |capacity| bytes and |maxCharacters| characters.
  // Returns kStatusOk; kStatusNoMemory when the record cannot grow; kStatusFailure when no
  // unique name fits. |name| and |*length| are changed only on success.
  [[nodiscard]] Status Claim(char* name, size_t* length, size_t capacity, size_t maxCharacters = SIZE_MAX);

  size_t count() const { return count_; }

 private:
  struct Slot {
    uint64_t hash;
    uint32_t offset;  // where the folded name's bytes start in text_
    uint32_t length;
    uint32_t nextNumber;  // where the search for "stem (k).ext" of this name goes on
  };
  // Folded writes the compared form of a name into |out| (kFoldedMax bytes).
  static constexpr size_t kFoldedMax = 4096;
  size_t Folded(const char* name, size_t length, char* out) const;
  Slot* Find(const char* name, size_t length, uint64_t hash) const;
  Status Insert(const char* name, size_t length, uint64_t hash);
  Status Grow();

  FoldName fold_;
  Slot* slots_ = nullptr;   // open addressing; hash 0 marks an empty slot
  size_t slotCount_ = 0;    // a power of two, or 0
  size_t count_ = 0;
  char* text_ = nullptr;
  size_t textUsed_ = 0;
  size_t textCapacity_ = 0;
};

}  // namespace korvalin
