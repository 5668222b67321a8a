/*
 * Settles, before any key byte is used, whether a master key and a user key can both supply their
 * pass of an encryption. SetYearKeyPath gives a KeyFile its path; KeyPairLock::Acquire then needs
 * both paths set, and records in the report how far it got.
 */
#include "engine/key_use.h"

#include <cstring>

#include "engine/envelope.h"
#include "engine/key_format.h"
#include "platform/path.h"

namespace korvalin {

namespace {

Status ReadHeader(KeyFile* key, KeyHeader* header) {
  Status status = key->Open(kOpenReadOnly);
  if (status != kStatusOk) return status;
  uint8_t bytes[kKeyHeaderSize];
  status = key->Seek(0);
  if (status == kStatusOk) status = key->Read(bytes, sizeof bytes);
  (void)key->Close();
  // The caller's header is set only after a full read, and the key is closed by then either way.
  if (status == kStatusOk) *header = KeyHeaderFromFile(bytes);
  return status;
}

void Name(KeyUse* use, const KeyFile* key, size_t needed) {
  // Both path arrays hold kPathMax + 1 bytes, so the text and its NUL fit.
  std::memcpy(use->path, key->path(), std::strlen(key->path()) + 1);
  use->read = false;
  use->left = 0;
  use->needed = static_cast<int64_t>(needed);
}

}  // namespace

void DescribeKeyUse(KeyUseReport* report, const KeyFile* master, size_t masterNeed,
                    const KeyFile* user, size_t userNeed) {
  if (report == nullptr) return;
  report->oneFile = false;
  Name(&report->master, master, masterNeed);
  Name(&report->user, user, userNeed);
}

Status SetYearKeyPath(KeyFile* key, std::string_view keyFolder, std::string_view keyName,
                      const char* year) {
  if (!KeyNameIsSafe(keyName)) return kStatusMissingFile;
  if (key->SetPath({keyFolder, kKeySubfolder, platform::kPathSeparatorText, keyName, ".", year}) !=
      kStatusOk) {
    return kStatusMissingFile;
  }
  return key->Exists() == kStatusOk ? kStatusOk : kStatusMissingFile;
}

Status KeyPairLock::Acquire(KeyFile* master, size_t masterNeed, KeyFile* user, size_t userNeed,
                            KeyUseReport* report) {
  KeyUseReport local;
  KeyUseReport* r = report != nullptr ? report : &local;
  DescribeKeyUse(r, master, masterNeed, user, userNeed);

  // One order for every pipeline, master first: two pipelines never wait on each other in a
  // cycle. A user key that is the master key file is locked once; a second lock on it from this
  // process would wait for ever.
  if (master_.Acquire(master->path()) != 0) return kStatusFailure;
  const bool oneFile = std::strcmp(master->path(), user->path()) == 0 ||
                       platform::IsSameFile(master->path(), user->path());
  r->oneFile = oneFile;
  // A failure from here on leaves the locks already taken in place until Release or destruction.
  if (!oneFile && user_.Acquire(user->path()) != 0) return kStatusFailure;

  KeyHeader header;
  Status status = ReadHeader(master, &header);
  if (status != kStatusOk) return status;
  // This must come before short_of_bytes, which answers false while read is false and would let a
  // used-up key through.
  r->master.read = true;
  r->master.left = KeyBytesLeft(header);
  if (r->master.short_of_bytes()) return kStatusKeyRange;

  if (oneFile) {
    // With 1000 bytes left, a master need of 600 leaves 400, so a user need of 500 gives
    // kStatusKeyRange although either need alone would fit. The check above keeps this difference
    // from going negative.
    r->user.left = r->master.left - r->master.needed;
  } else {
    status = ReadHeader(user, &header);
    if (status != kStatusOk) return status;
    r->user.left = KeyBytesLeft(header);
  }
  r->user.read = true;
  return r->user.short_of_bytes() ? kStatusKeyRange : kStatusOk;
}

}  // namespace korvalin
