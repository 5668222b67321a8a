// The statuses of the file results: every caller that returns a status for a read or a write
// converts through these two functions, so that one cause gives one status wherever it happens.
// Where a caller's contract names its own status for a cause (its size limit, a write that
// stops part-way), the caller passes it; everything else is fixed here.
#pragma once

#include "base/status.h"
#include "platform/file_io.h"

namespace korvalin::platform {

// StatusOfRead: 0 read; -43 no file to open; |tooLarge| past the caller's maximum; -7 out of
// memory; -23 not every byte could be read.
constexpr Status StatusOfRead(ReadResult result, Status tooLarge) {
  switch (result) {
    case ReadResult::kRead: return kStatusOk;
    case ReadResult::kCannotOpen: return kStatusMissingFile;
    case ReadResult::kTooLarge: return tooLarge;
    case ReadResult::kNoMemory: return kStatusNoMemory;
    case ReadResult::kShortRead: break;
  }
  return kStatusShortRead;
}

// What a caller's contract calls each kind of failed write.
struct WriteStatuses {
  Status notCreated;   // kCannotCreate, kAlreadyExists, kNotReplaceable: nothing could be made
  Status noMemory;     // kNoMemory
  Status incomplete;   // kShortWrite, kMoveFailed, kSyncFailed: the content is not all in place
  Status closeFailed;  // kCloseFailed: every byte written, the file not closed
};

constexpr Status StatusOfWrite(WriteResult result, const WriteStatuses& statuses) {
  switch (result) {
    case WriteResult::kWritten: return kStatusOk;
    case WriteResult::kCannotCreate:
    case WriteResult::kAlreadyExists:
    case WriteResult::kNotReplaceable: return statuses.notCreated;
    case WriteResult::kNoMemory: return statuses.noMemory;
    case WriteResult::kCloseFailed: return statuses.closeFailed;
    case WriteResult::kShortWrite:
    case WriteResult::kMoveFailed:
    case WriteResult::kSyncFailed: break;
  }
  return statuses.incomplete;
}

}  // namespace korvalin::platform
