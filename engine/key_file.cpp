/*
 * Keeps one C stdio stream on one stored path and turns each outcome into a Status. SetPath has to
 * succeed before Open, and Open before any transfer, because the operations on the stream fail
 * while stream_ is null. The calls that can move the position raise moves_ before they do anything
 * else, so even a failed call makes a reader that compares the counter seek again. Exists and
 * Remove use short-lived streams of their own and touch neither stream_ nor moves_.
 */
#include "engine/key_file.h"

#include <cstring>

#include "base/path_join.h"
#include "platform/file_io.h"

namespace korvalin {

namespace {
constexpr int16_t kRawFailure = -1;
}

KeyFile::~KeyFile() {
  if (stream_ != nullptr) std::fclose(stream_);
}

// Calls in this file pass only 0 or kRawFailure, so a missing file leaves Open and Exists as -1;
// SetYearKeyPath turns that into kStatusMissingFile itself.
Status KeyFile::MapStatus(int16_t code) {
  if (code == kStatusMissingFile) return kStatusMissingFile;
  if (code == 0) return kStatusOk;
  return kStatusFailure;
}

Status KeyFile::Init(MessageEnvelope* owner) {
  open_ = 0;
  owner_ = owner;
  return MapStatus(0);
}

Status KeyFile::SetPath(std::initializer_list<std::string_view> parts) {
  pathValid_ = JoinWithin(parts, kPathFieldMax, path_);
  return MapStatus(pathValid_ ? 0 : kRawFailure);
}

Status KeyFile::Open(int32_t mode) {
  ++moves_;
  if (open_ != 0) return MapStatus(0);
  const char* fileMode;
  switch (mode) {
    case kOpenReadWrite: fileMode = "r+b"; break;
    case kOpenReadOnly: fileMode = "rb"; break;
    case kOpenCreate: fileMode = "w+b"; break;
    default: return MapStatus(kRawFailure);
  }
  if (!pathValid_) return MapStatus(kRawFailure);
  // Unbuffered: reads go straight to the caller's buffer, so no stdio buffer of the C heap ever
  // holds key material (the key stream reads large pieces, which stdio would not buffer anyway).
  stream_ = regularOnly_ ? platform::OpenRegularFile(path_, fileMode, true)
                        : platform::OpenUnbufferedFile(path_, fileMode);
  if (stream_ == nullptr) return MapStatus(kRawFailure);
  open_ = 1;
  mode_ = mode;
  return MapStatus(0);
}

Status KeyFile::OpenInMode(int32_t mode) {
  if (open_ != 0 && mode_ == mode) return MapStatus(0);
  (void)Close();
  // The Close above has to come first, since Open reports success on a stream that is already
  // open, whatever its mode.
  return Open(mode);
}

Status KeyFile::GetSize(int64_t* size) {
  ++moves_;
  // The stream stays at the end of the file, so a caller must Seek before it reads on.
  if (stream_ == nullptr || platform::SeekFileEnd(stream_) != 0) return MapStatus(kRawFailure);
  int64_t position = platform::TellFile(stream_);
  if (position < 0) return MapStatus(kRawFailure);
  *size = position;
  return MapStatus(0);
}

Status KeyFile::Seek(int64_t position) {
  ++moves_;
  if (stream_ == nullptr) return MapStatus(kRawFailure);
  return MapStatus(platform::SeekFile(stream_, position) == 0 ? 0 : kRawFailure);
}

Status KeyFile::Read(void* buffer, size_t count) {
  ++moves_;
  if (stream_ == nullptr) return MapStatus(kRawFailure);
  if (count == 0) return MapStatus(0);
  // A short read fails: asking for 224 bytes of a 100-byte file gives -1.
  return MapStatus(std::fread(buffer, 1, count, stream_) == count ? 0 : kRawFailure);
}

Status KeyFile::Write(const void* buffer, size_t count) {
  ++moves_;
  if (stream_ == nullptr) return MapStatus(kRawFailure);
  if (count == 0) return MapStatus(0);
  return MapStatus(std::fwrite(buffer, 1, count, stream_) == count ? 0 : kRawFailure);
}

Status KeyFile::Sync() {
  if (stream_ == nullptr) return MapStatus(kRawFailure);
  return MapStatus(platform::SyncFile(stream_) == 0 ? 0 : kRawFailure);
}

Status KeyFile::Close() {
  ++moves_;
  int16_t raw = 0;
  if (open_ != 0 && stream_ != nullptr) {
    // A buffered write that fails only at close (a full disk) is still a failure.
    raw = std::fclose(stream_) == 0 ? 0 : kRawFailure;
  }
  // fclose ends the stream even when it reports an error, so the pointer is dropped in both cases
  // and the destructor cannot close it twice.
  stream_ = nullptr;
  open_ = 0;
  return MapStatus(raw);
}

Status KeyFile::Exists() {
  if (!pathValid_) return MapStatus(kRawFailure);
  FILE* probe = regularOnly_ ? platform::OpenRegularFile(path_, "rb", false)
                             : platform::OpenFile(path_, "rb");
  if (probe == nullptr) return MapStatus(kRawFailure);
  std::fclose(probe);
  return MapStatus(0);
}

Status KeyFile::Remove() {
  if (!pathValid_) return MapStatus(0);
  // "r+b" neither creates nor truncates, so the probe leaves the contents as they were.
  FILE* probe = regularOnly_ ? platform::OpenRegularFile(path_, "r+b", false)
                             : platform::OpenFile(path_, "r+b");
  if (probe == nullptr) return MapStatus(0);
  std::fclose(probe);
  return MapStatus(platform::RemoveFile(path_) == 0 ? 0 : kRawFailure);
}

Status KeyFile::CheckOpen() { return open_ == 1 ? kStatusOk : kStatusNotOpen; }

}  // namespace korvalin
