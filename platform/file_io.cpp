/*
 * Reads whole files into one buffer and writes files so that they become durable together. A read
 * takes the size from the open descriptor and allocates once; what is no regular file goes through
 * a growing buffer that is wiped afterwards. A write session keeps a list of pending entries:
 * Write fills a new file, or one beside an existing target, and records it, then Finish syncs them
 * all, moves the replacements and syncs the folders, while Abandon removes what was made. An entry
 * is recorded only once its bytes are written and its descriptor closed, so Finish works from
 * names alone.
 */
#include "platform/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/descriptor.h"
#include "platform/file_io_system.h"
#include "platform/secure_memory.h"

namespace korvalin::platform {

FILE* OpenUnbufferedFile(const char* path, const char* mode) {
  FILE* stream = OpenFile(path, mode);
  // setvbuf has to come before the first read or write of a stream, so it is done right after the
  // open.
  if (stream != nullptr) (void)std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

namespace {

// CreateBeside is CreateFileBeside giving a descriptor open for writing, or -1.
int CreateBeside(const char* path, char* made, size_t capacity) {
  // A name nobody can guess, so that nobody can plant it first; creation is exclusive in any
  // case, so a name already there is never opened, only skipped.
  constexpr int kAttempts = 64;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint8_t random[8];
    if (!RandomBytes(random, sizeof random)) return -1;
    unsigned high = 0, low = 0;
    // The first byte of each half ends up highest: 01 02 03 04 gives high = 0x01020304, printed as
    // "01020304".
    for (int i = 0; i < 4; ++i) {
      high = high << 8 | random[i];
      low = low << 8 | random[4 + i];
    }
    const int length = std::snprintf(made, capacity, "%s.~%08x%08x", path, high, low);
    // snprintf returns the length it wanted, without the NUL, so a length equal to |capacity|
    // already means a cut name.
    if (length < 0 || static_cast<size_t>(length) >= capacity) return -1;
    const int fd = CreateNewFile(made);
    if (fd >= 0) return fd;
    // Only a taken name is worth another try; a missing folder or a lack of permission would fail
    // the same way for the next name.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// WriteAndClose writes every byte to |fd| and closes it. A large content goes in pieces of
// kWritePiece, and every slice of kWritebackSlice is handed to the disk as soon as it is written,
// so that the sync at the end waits for little.
WriteResult WriteAndClose(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  // The range from |started| to |done| is written but not yet handed to StartWriteback. With full
  // pieces of 256 KiB, the 32nd brings it to 8 MiB and the slice goes out.
  size_t started = 0;
  while (done < count) {
    const size_t piece = count - done < kWritePiece ? count - done : kWritePiece;
    const auto r = WriteSome(fd, bytes + done, piece);
    if (r > 0) {
      done += static_cast<size_t>(r);
      if (done - started >= kWritebackSlice) {
        StartWriteback(fd, started, done - started);
        started = done;
      }
    } else if (r == 0 || errno != EINTR) {
      // A call that wrote nothing or failed ends the loop; one interrupted by a signal (EINTR) is
      // repeated from |done|.
      break;
    }
  }
  // The descriptor is closed after a short write too, and the short write is then the cause
  // reported, whatever the close gave.
  const bool closed = CloseDescriptor(fd) == 0;
  if (done < count) return WriteResult::kShortWrite;
  return closed ? WriteResult::kWritten : WriteResult::kCloseFailed;
}

}  // namespace

bool SameFolder(const char* a, const char* b) {
  const char* sa = std::strrchr(a, '/');
  const char* sb = std::strrchr(b, '/');
  // The text before the last slash is compared and nothing is looked up on the disk: "a/x" and
  // "a/y" both give 1 byte, "a", while "./a/z" gives 3 and counts as another folder.
  const size_t na = sa == nullptr ? 0 : static_cast<size_t>(sa - a);
  const size_t nb = sb == nullptr ? 0 : static_cast<size_t>(sb - b);
  return na == nb && std::memcmp(a, b, na) == 0;
}

namespace {

// Null stands for SystemSyncFiles. It is atomic so that a swap during another thread's Finish is
// no data race.
std::atomic<SyncFiles> syncFiles{nullptr};

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// ReadStream reads a file of no known size (a pipe) up to |maximum| + 1 bytes into a growing
// buffer of malloc, which the caller frees with FreeWiped. What it read may be a text or a key:
// a buffer it outgrows is copied and wiped, never left behind by realloc.
ReadResult ReadStream(int fd, uint64_t maximum, uint8_t** out, size_t* size) {
  uint8_t* buffer = nullptr;
  size_t used = 0, capacity = 0;
  for (;;) {
    // A full buffer grows before the read, since a read of zero bytes would return 0 and pass for
    // the end of the stream. Sizes go 65536, 131072, 262144 and so on.
    if (used == capacity) {
      const size_t grown = capacity == 0 ? 65536 : capacity * 2;
      if (grown < capacity) break;
      auto* bigger = static_cast<uint8_t*>(std::malloc(grown));
      if (bigger == nullptr) {
        FreeWiped(buffer);
        return ReadResult::kNoMemory;
      }
      if (used != 0) std::memcpy(bigger, buffer, used);
      FreeWiped(buffer);
      buffer = bigger;
      capacity = grown;
    }
    const auto r = ReadSome(fd, buffer + used, capacity - used);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      FreeWiped(buffer);
      return ReadResult::kShortRead;
    }
    used += static_cast<size_t>(r);
    // The total is checked after each read, so an endless stream stops soon after |maximum|; the
    // size given back is what had been read by then.
    if (used > maximum) {
      FreeWiped(buffer);
      *size = used;
      return ReadResult::kTooLarge;
    }
  }
  *out = buffer;
  *size = used;
  return ReadResult::kRead;
}

// The nothrow form gives null when memory runs out, which ReadWholeFile reports as kNoMemory
// instead of letting an exception through.
uint8_t* NewBytes(void* /*context*/, size_t size) { return new (std::nothrow) uint8_t[size]; }
void DeleteBytes(void* /*context*/, uint8_t* data, size_t /*size*/) { delete[] data; }

}  // namespace

FILE* CreateFileBeside(const char* path, char* made, size_t capacity) {
  const int fd = CreateBeside(path, made, capacity);
  if (fd < 0) return nullptr;
  FILE* stream = StreamOfDescriptor(fd, "w+b");
  // No stream took over the descriptor, so it is closed here and the empty file removed.
  if (stream == nullptr) {
    CloseDescriptor(fd);
    RemovePath(made);
  }
  return stream;
}


const char* ReadResultName(ReadResult result) {
  switch (result) {
    case ReadResult::kRead: return "read";
    case ReadResult::kCannotOpen: return "cannot open";
    case ReadResult::kTooLarge: return "too large";
    case ReadResult::kNoMemory: return "out of memory";
    case ReadResult::kShortRead: return "cannot be read completely";
  }
  // Reached only by a value that is none of the enumerators; with no default in the switch, a
  // compiler can warn when a new one is left out.
  return "?";
}

ReadResult ReadWholeFile(const char* path, uint64_t maximum, Allocate allocate,
                         void (*release)(void* context, uint8_t* data, size_t size),
                         void* context, uint8_t** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  if (path == nullptr || path[0] == '\0') return ReadResult::kCannotOpen;
  const int fd = OpenDescriptor(path, kOpenRead);
  if (fd < 0) return ReadResult::kCannotOpen;
  FileStatus status;
  // The status comes from the open descriptor, not from the path, so the file measured is the file
  // read even if the name moves meanwhile.
  if (StatusOf(fd, &status) != 0) {
    CloseDescriptor(fd);
    return ReadResult::kShortRead;
  }
  if (IsFolder(status)) {
    CloseDescriptor(fd);
    return ReadResult::kCannotOpen;
  }
  ReadResult result = ReadResult::kRead;
  if (IsRegular(status)) {
    const auto length = static_cast<uint64_t>(status.st_size);
    *size = static_cast<size_t>(length);
    // Tested before the maximum, because a negative size turned into uint64_t is huge and would be
    // reported as too large.
    if (status.st_size < 0) {
      result = ReadResult::kShortRead;
    } else if (length > maximum || length > SIZE_MAX) {
      *size = length > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(length);
      // The size is capped, not cut: with a 32-bit size_t a file of 5 GiB gives SIZE_MAX, where a
      // plain cast would give 1 GiB.
      result = ReadResult::kTooLarge;
    } else if (length > 0) {
      uint8_t* buffer = allocate(context, static_cast<size_t>(length));
      if (buffer == nullptr) {
        result = ReadResult::kNoMemory;
      } else if (ReadFully(fd, buffer, static_cast<size_t>(length)) != static_cast<DescriptorCount>(length)) {
        // Fewer bytes came than the size taken, as when the file shrank meanwhile. The buffer goes
        // back to its owner and *data stays null.
        if (release != nullptr) release(context, buffer, static_cast<size_t>(length));
        result = ReadResult::kShortRead;
      } else {
        *data = buffer;
      }
    }
  } else {
    uint8_t* grown = nullptr;
    size_t used = 0;
    result = ReadStream(fd, maximum, &grown, &used);
    *size = used;
    if (result == ReadResult::kRead && used > 0) {
      // Only now is the total known, so the caller's |allocate| is called once, with the exact
      // size.
      uint8_t* buffer = allocate(context, used);
      if (buffer == nullptr) {
        result = ReadResult::kNoMemory;
      } else {
        std::memcpy(buffer, grown, used);
        *data = buffer;
      }
    }
    // On failure ReadStream has freed its buffer itself and left |grown| null, so nothing is freed
    // twice.
    FreeWiped(grown);
  }
  CloseDescriptor(fd);
  return result;
}

ReadResult ReadWholeFile(const char* path, uint64_t maximum, std::unique_ptr<uint8_t[]>* data,
                         size_t* size) {
  uint8_t* bytes = nullptr;
  const ReadResult result =
      ReadWholeFile(path, maximum, NewBytes, DeleteBytes, nullptr, &bytes, size);
  // Done on failure as well: |bytes| is then null, and whatever *data held before is let go.
  data->reset(bytes);
  return result;
}

const char* WriteResultName(WriteResult result) {
  switch (result) {
    case WriteResult::kWritten: return "written";
    case WriteResult::kCannotCreate: return "cannot create";
    case WriteResult::kAlreadyExists: return "already exists";
    case WriteResult::kNotReplaceable: return "existing file not replaceable";
    case WriteResult::kShortWrite: return "cannot be written completely";
    case WriteResult::kCloseFailed: return "cannot be closed";
    case WriteResult::kMoveFailed: return "cannot be moved into place";
    case WriteResult::kSyncFailed: return "cannot be synced to the disk";
    case WriteResult::kNoMemory: return "out of memory";
  }
  return "?";
}

WriteSession::~WriteSession() {
  // Finish ends with an empty list, so this runs only for entries nobody finished or abandoned.
  if (count_ > 0) (void)Finish();
  std::free(pending_);
}

bool WriteSession::Add(const char* target, const char* temporary, FileIdentity identity) {
  if (count_ == capacity_) {
    const size_t grown = capacity_ == 0 ? 8 : capacity_ * 2;
    auto* bigger = static_cast<Pending*>(std::realloc(pending_, grown * sizeof(Pending)));
    // A failed realloc leaves the old array as it was, so the entries already recorded stay valid.
    if (bigger == nullptr) return false;
    pending_ = bigger;
    capacity_ = grown;
  }
  Pending entry{CopyText(target), temporary != nullptr ? CopyText(temporary) : nullptr,
                identity};
  // A null temporary is an error only when one was asked for. free takes null, so whichever copy
  // succeeded is released.
  if (entry.target == nullptr || (temporary != nullptr && entry.temporary == nullptr)) {
    std::free(entry.target);
    std::free(entry.temporary);
    return false;
  }
  pending_[count_++] = entry;
  return true;
}

void WriteSession::Clear() {
  for (size_t i = 0; i < count_; ++i) {
    std::free(pending_[i].target);
    std::free(pending_[i].temporary);
  }
  // The array itself is kept for further writes; the destructor frees it.
  count_ = 0;
}

WriteResult WriteSession::Write(const char* path, const uint8_t* bytes, size_t count,
                                Existing existing) {
  if (path == nullptr || path[0] == '\0') return WriteResult::kCannotCreate;
  if (bytes == nullptr && count != 0) return WriteResult::kShortWrite;
  // Twice at most: a file that goes away between the two looks is then created in place.
  for (int round = 0; round < 2; ++round) {
    // Creating first and looking only on EEXIST makes the test for a file and its creation one
    // step, with no gap for another writer.
    const int fd = CreateNewFile(path);
    if (fd >= 0) {
      // A new file: written in place, and removed again when that fails.
      const FileIdentity made = IdentityOf(fd);
      WriteResult result = WriteAndClose(fd, bytes, count);
      // A file that cannot be recorded would be neither synced by Finish nor removed by Abandon,
      // so it goes at once.
      if (result == WriteResult::kWritten && !Add(path, nullptr, made)) {
        result = WriteResult::kNoMemory;
      }
      if (result != WriteResult::kWritten) RemoveFileMade(path, made);
      return result;
    }
    if (errno != EEXIST) return WriteResult::kCannotCreate;
    if (existing == Existing::kRefuse) return WriteResult::kAlreadyExists;

    // Below zero means no permissions to copy, as for a symbolic link: GiveMode then leaves the
    // new file's mode alone.
    int mode = -1;
    switch (LookAtExisting(path, &mode)) {
      // The second round tries the exclusive creation again; if the file appears and vanishes once
      // more, the loop ends in kCannotCreate.
      case ExistingFile::kGone: continue;
      case ExistingFile::kCannotLook: return WriteResult::kCannotCreate;
      case ExistingFile::kNotReplaceable: return WriteResult::kNotReplaceable;
      case ExistingFile::kReplaceable: break;
    }
    // The suffix takes 18 characters and the NUL one, so a path of up to 4077 bytes can be
    // replaced.
    char made[4096];
    const int beside = CreateBeside(path, made, sizeof made);
    if (beside < 0) return WriteResult::kCannotCreate;
    // The replacement keeps the permissions of the file it replaces.
    if (!GiveMode(beside, mode)) {
      CloseDescriptor(beside);
      RemovePath(made);
      return WriteResult::kCannotCreate;
    }
    WriteResult result = WriteAndClose(beside, bytes, count);
    // The target is still untouched here. No identity is needed, since Abandon removes the
    // temporary file by its name.
    if (result == WriteResult::kWritten && !Add(path, made, FileIdentity{})) {
      result = WriteResult::kNoMemory;
    }
    if (result != WriteResult::kWritten) RemovePath(made);
    return result;
  }
  return WriteResult::kCannotCreate;
}

WriteResult WriteSession::Finish() {
  if (count_ == 0) return WriteResult::kWritten;
  WriteResult result = WriteResult::kWritten;

  // Every byte reaches the disk before any name moves, so a replaced file is old or new whole.
  const char** paths = new (std::nothrow) const char*[count_];
  // Without memory for the list nothing can be synced, which is treated like a failed sync:
  // everything is undone.
  bool synced = paths != nullptr;
  if (synced) {
    for (size_t i = 0; i < count_; ++i) {
      // The name under which the bytes lie now, as no replacement has been moved yet.
      paths[i] = pending_[i].temporary != nullptr ? pending_[i].temporary : pending_[i].target;
    }
    const SyncFiles sync = syncFiles.load();
    synced = (sync != nullptr ? sync : SystemSyncFiles)(paths, count_);
  }
  delete[] paths;
  if (!synced) {
    Abandon();
    return WriteResult::kSyncFailed;
  }

  for (size_t i = 0; i < count_; ++i) {
    if (pending_[i].temporary == nullptr) continue;
    // One failed move does not stop the others: if the second of three fails, the first and third
    // are in place and the result is kMoveFailed.
    if (ReplaceFile(pending_[i].temporary, pending_[i].target) != 0) {
      RemovePath(pending_[i].temporary);
      if (result == WriteResult::kWritten) result = WriteResult::kMoveFailed;
    }
  }
  // The new names and the moves, made durable once per folder.
  for (size_t i = 0; i < count_; ++i) {
    // Only neighbours are compared: targets in folders a, a, b, a cost three syncs. Writing files
    // folder by folder keeps this low.
    if (i > 0 && SameFolder(pending_[i].target, pending_[i - 1].target)) continue;
    // The moves are done by now and are not undone; an earlier kMoveFailed stays the reported
    // cause.
    if (!SyncFolder(pending_[i].target) && result == WriteResult::kWritten) {
      result = WriteResult::kSyncFailed;
    }
  }
  Clear();
  return result;
}

void WriteSession::Abandon() {
  // Nothing of this session stays: new files go, replaced files keep their old content.
  for (size_t i = 0; i < count_; ++i) {
    if (pending_[i].temporary != nullptr) {
      RemovePath(pending_[i].temporary);
    } else {
      // The identity keeps a file that another writer has since put under this name.
      RemoveFileMade(pending_[i].target, pending_[i].identity);
    }
  }
  Clear();
}

WriteResult WriteWholeFile(const char* path, const uint8_t* bytes, size_t count,
                           Existing existing) {
  WriteSession session;
  const WriteResult written = session.Write(path, bytes, count, existing);
  // After a failed Write the list is empty and Finish returns kWritten, so the cause from Write
  // has to be preferred below.
  const WriteResult finished = session.Finish();
  return written != WriteResult::kWritten ? written : finished;
}

WriteResult WriteFileReplacing(const char* path, const uint8_t* bytes, size_t count) {
  return WriteWholeFile(path, bytes, count, Existing::kReplace);
}

// The returned value can be passed back in to restore what was in place.
SyncFiles SetSyncFilesForTesting(SyncFiles sync) { return syncFiles.exchange(sync); }

bool SyncFolderOf(const char* path) { return SyncFolder(path); }


}  // namespace korvalin::platform
