// What a two-layer encryption takes from its key files, checked before any key byte is used.
//
// Every encryption pipeline (message, attachment package, translation) enciphers with the master
// key of the year and then with the user's key of the year. Both key files are locked, master
// first, and both headers are read and checked before the first pass, and the locks stay held
// until the second pass has rewritten its header: a pipeline either takes all its key bytes or
// none, and a key byte is never used twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "engine/key_file.h"
#include "platform/file_lock.h"

namespace korvalin {

// KeyUse is one pass's claim on one key file.
struct KeyUse {
  char path[KeyFile::kPathFieldMax + 1] = "";  // the key file; empty when no path could be made
  bool read = false;   // the header was read under the lock, so |left| is known
  int64_t left = 0;    // bytes before the key's end when the pass begins (keyLength -
                       // keyPosition, less the master pass's bytes when both passes share a
                       // file); -1 when the header cannot supply key bytes at all
  int64_t needed = 0;  // bytes the pass takes
  bool damaged = false;  // the file ends before the key material its header promises
  int64_t held = 0;      // with |damaged|: the key bytes the file does hold,
  int64_t promised = 0;  // and the keyLength its header gives
  // short_of_bytes tells whether this claim is what refused the encryption (-8) for want of
  // bytes; a damaged file is refused (-1) before its bytes are counted.
  bool short_of_bytes() const { return read && !damaged && (left < 0 || needed > left); }
  // used_up tells whether the pass leaves the key with no byte left.
  bool used_up() const { return read && left >= 0 && needed == left; }
};

// KeyUseReport is what a two-layer encryption asked of its two keys. A pipeline fills it, when
// given one, as soon as it has the key paths; |read| says how far it got.
struct KeyUseReport {
  KeyUse master;
  KeyUse user;
  bool oneFile = false;  // the user key is the master key file: both passes take from it
};

// DescribeKeyUse fills |report|, when it is not null, with the two key files' paths and the
// bytes each pass needs, before any header is read (every |read| false).
void DescribeKeyUse(KeyUseReport* report, const KeyFile* master, size_t masterNeed,
                    const KeyFile* user, size_t userNeed);

// SetYearKeyPath points |key| at keyFolder + "Clefs" + separator + keyName + "." + year and
// checks that the file is there, a regular file (RequireRegularFile: a pipe or a device there never
// blocks the call). -43 when the name could reach outside the key folder, the path
// does not fit a key file's path field, or no regular file is there; nothing is opened for
// writing in any case.
[[nodiscard]] Status SetYearKeyPath(KeyFile* key, std::string_view keyFolder,
                                    std::string_view keyName, const char* year);

// KeyPairLock holds the exclusive locks of a pipeline's two key files.
class KeyPairLock {
 public:
  KeyPairLock() = default;
  KeyPairLock(const KeyPairLock&) = delete;
  KeyPairLock& operator=(const KeyPairLock&) = delete;

  // Acquire locks |master| and then |user| (once when both name one file, under any spelling or
  // link: platform::IsSameFile), reads both headers under the locks and checks that |masterNeed|
  // bytes remain before the master key's end and |userNeed| before the user key's end, after the
  // master pass's bytes when the two are one file. The locks are held until Release or until
  // this object is destroyed, so the check stays true for passes made with
  // PadCipher::EncryptLocked. Fills |report| when it is not null. Nothing is written. A header
  // read leaves its key file open for reading and writing, opened under the lock, for the pass
  // that uses it (EncryptionKeyStream, PadCipher::EncryptLockedInPlace); a failed read closes it.
  // Status: 0; -1 a key file cannot be locked (it must open for writing), its header cannot be
  // read, or it is shorter than 224 + keyLength bytes (damaged: its KeyUse says so); -8 a header
  // cannot supply key bytes, or a key has fewer bytes left than its pass needs.
  [[nodiscard]] Status Acquire(KeyFile* master, size_t masterNeed, KeyFile* user,
                               size_t userNeed, KeyUseReport* report);

  // Release drops both locks; harmless when none is held.
  void Release() {
    user_.Release();
    master_.Release();
  }

 private:
  platform::ExclusiveFileLock master_;
  platform::ExclusiveFileLock user_;
};

}  // namespace korvalin
