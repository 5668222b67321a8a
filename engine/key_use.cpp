#include "engine/key_use.h"

#include <cstring>

#include "engine/envelope.h"
#include "engine/key_format.h"
#include "platform/path.h"

namespace korvalin {

namespace {

// ReadHeader reads the key file's header and its size through a stream opened for reading and
// writing under the lock, and leaves that stream open: the pass that follows reads the header
// again, takes its material and rewrites the header through it, with no further open.
Status ReadHeader(KeyFile* key, KeyHeader* header, int64_t* size) {
  Status status = key->OpenInMode(kOpenReadWrite);
  if (status != kStatusOk) return status;
  uint8_t bytes[kKeyHeaderSize];
  status = key->Seek(0);
  if (status == kStatusOk) status = key->Read(bytes, sizeof bytes);
  if (status == kStatusOk) status = key->GetSize(size);
  if (status != kStatusOk) {
    (void)key->Close();
    return status;
  }
  *header = KeyHeaderFromFile(bytes);
  return status;
}

// Check fills |use| from a header read under the lock: a file that ends before the material its
// header promises is damaged, whatever this pass would take from it, since a later pass would
// find the gap after earlier ones had spent their bytes.
void Check(KeyUse* use, const KeyHeader& header, int64_t size) {
  use->read = true;
  use->left = KeyBytesLeft(header);
  const int64_t held = size - static_cast<int64_t>(kKeyHeaderSize);
  if (use->left >= 0 && held < header.keyLength) {
    use->damaged = true;
    use->held = held < 0 ? 0 : held;
    use->promised = header.keyLength;
  }
}

void Name(KeyUse* use, const KeyFile* key, size_t needed) {
  std::memcpy(use->path, key->path(), std::strlen(key->path()) + 1);
  use->read = false;
  use->left = 0;
  use->damaged = false;
  use->held = 0;
  use->promised = 0;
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
  key->RequireRegularFile();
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
  if (!oneFile && user_.Acquire(user->path()) != 0) return kStatusFailure;

  KeyHeader header;
  int64_t size = 0;
  Status status = ReadHeader(master, &header, &size);
  if (status != kStatusOk) return status;
  Check(&r->master, header, size);
  // A damaged file fails as a key whose material cannot be read does (-1), before any byte moves.
  if (r->master.damaged) return kStatusFailure;
  if (r->master.short_of_bytes()) return kStatusKeyRange;

  if (oneFile) {
    r->user.read = true;
    r->user.left = r->master.left - r->master.needed;
  } else {
    status = ReadHeader(user, &header, &size);
    if (status != kStatusOk) return status;
    Check(&r->user, header, size);
  }
  if (r->user.damaged) return kStatusFailure;
  return r->user.short_of_bytes() ? kStatusKeyRange : kStatusOk;
}

}  // namespace korvalin
