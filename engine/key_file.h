// File streams of the engine: StreamBase, and KeyFile, used for key files and ordinary data files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "base/status.h"

namespace korvalin {

class MessageEnvelope;

// Open modes of StreamBase::Open.
inline constexpr int32_t kOpenReadWrite = 0;  // existing file, "r+b"
inline constexpr int32_t kOpenReadOnly = 1;   // existing file, "rb"
inline constexpr int32_t kOpenCreate = 2;     // create or truncate, "w+b"

// StreamBase is the abstract file stream. Its operations do nothing and succeed; a stream that
// does real work derives from it.
class StreamBase {
 public:
  virtual ~StreamBase() = default;

  virtual Status Init(MessageEnvelope* owner) { owner_ = owner; return kStatusOk; }
  virtual Status Finish() { return kStatusOk; }
  virtual Status Open(int32_t /*mode*/) { return kStatusOk; }
  virtual Status GetSize(int64_t* size) { *size = 0; return kStatusOk; }
  virtual Status Seek(int64_t /*position*/) { return kStatusOk; }
  virtual Status Read(void* /*buffer*/, size_t /*count*/) { return kStatusOk; }
  virtual Status Write(const void* /*buffer*/, size_t /*count*/) { return kStatusOk; }
  virtual Status Close() { return kStatusOk; }
  virtual Status Exists() { return kStatusOk; }
  virtual Status Remove() { return kStatusOk; }
  virtual Status CheckOpen() { return kStatusOk; }

  MessageEnvelope* owner() const { return owner_; }

 protected:
  MessageEnvelope* owner_ = nullptr;
};

// KeyFile is a buffered binary file stream on one path.
//
// Every operation returns 0 on success and -1 on failure (MapStatus); CheckOpen returns -2 when no
// stream is open. The destructor closes a stream left open.
class KeyFile : public StreamBase {
 public:
  // The path field holds at most this many characters.
  static constexpr size_t kPathFieldMax = 255;

  KeyFile() = default;
  ~KeyFile() override;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  // Init clears the open flag and stores the owner.
  Status Init(MessageEnvelope* owner) override;

  // Open opens the path: kOpenReadWrite, kOpenReadOnly or kOpenCreate. When a stream is already
  // open it returns 0 and changes nothing. Any other mode returns -1.
  Status Open(int32_t mode) override;

  // OpenInMode is Open for a caller that needs the stream in |mode|: a stream already open in
  // another mode is closed and the path opened again in |mode|; one open in |mode| is kept.
  [[nodiscard]] Status OpenInMode(int32_t mode);

  // GetSize moves to the end of the file and stores that position in |size|.
  Status GetSize(int64_t* size) override;

  Status Seek(int64_t position) override;

  // Read and Write return 0 only when exactly |count| bytes moved; bytes already moved stay moved.
  Status Read(void* buffer, size_t count) override;
  Status Write(const void* buffer, size_t count) override;

  // Sync makes what was written through the open stream reach the disk before it returns
  // (platform::SyncFile). -1 when no stream is open or the system reports a failure.
  [[nodiscard]] Status Sync();

  // Close closes an open stream; the open flag is cleared in every case.
  Status Close() override;

  // Exists opens the path read-only and closes it at once; the object's own stream is untouched.
  // With RequireRegularFile, something that is no regular file does not exist.
  Status Exists() override;

  // Remove deletes the file if it can be opened for reading and writing; a file that cannot be
  // opened is left alone and gives 0.
  Status Remove() override;

  Status CheckOpen() override;

  // MapStatus: -43 stays -43, 0 stays 0, anything else becomes -1.
  static Status MapStatus(int16_t code);

  // SetPath stores the concatenation of |parts| as the path. A path longer than kPathFieldMax is
  // refused (-1): the object then names no file, so Exists and Open fail and callers report the
  // file as missing. A part holding a NUL byte is refused the same way.
  [[nodiscard]] Status SetPath(std::initializer_list<std::string_view> parts);

  // RequireRegularFile makes Open, Exists and Remove refuse what is no regular file (a pipe, a
  // folder, a device), at once and without reading from it: for a key file, which a pipe would
  // otherwise block for ever.
  void RequireRegularFile() { regularOnly_ = true; }

  // path is the NUL-terminated path; empty when none was set or it was refused.
  const char* path() const { return path_; }
  bool is_open() const { return open_ != 0; }
  // moves counts the operations that may have moved the stream position (Open, Seek, Read,
  // Write, GetSize, Close): a reader that finds it unchanged since its own read need not seek.
  uint32_t moves() const { return moves_; }
  // writable tells whether the open stream was opened for writing (kOpenReadWrite, kOpenCreate).
  bool writable() const { return open_ != 0 && mode_ != kOpenReadOnly; }

 private:
  char path_[kPathFieldMax + 1] = {};
  bool pathValid_ = false;
  bool regularOnly_ = false;
  int16_t open_ = 0;
  int32_t mode_ = kOpenReadOnly;  // of the open stream
  uint32_t moves_ = 0;
  FILE* stream_ = nullptr;
};

}  // namespace korvalin
