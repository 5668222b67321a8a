// Writing new files behind the caller: helper threads write and close the files it has created,
// and one more thread syncs their file systems every few milliseconds meanwhile, so that the
// disk works while the caller makes the next file; and one file made piece by piece, written by
// a helper while the caller makes the next piece. Windows has no such threads here: Start
// gives false there, and the caller writes every file itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace korvalin::platform {

// A new file handed to the helpers: they give its identity, or, when its write or close fails,
// remove it (while it is still the file made) and mark it failed.
struct BehindFile {
  std::string path;
  FileIdentity identity;
  bool failed = false;
};

class WriteBehind {
 public:
  struct Limits {
    size_t helpers;                   // threads that write
    size_t queueFiles;                // open files waiting for a helper, at most
    size_t queueBytes;                // their bytes, at most
    size_t wakeBatch;                 // files queued for each helper woken
    std::chrono::milliseconds period;  // between two syncs of the file systems
  };

  WriteBehind();
  ~WriteBehind();  // Stop
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Start starts the thread that syncs every descriptor of |systems| (one per file system) each
  // |limits.period|, then the helpers. True when helpers run; syncing() tells whether the
  // syncing thread does (it may run alone, when no helper could be started). Called once.
  bool Start(const std::vector<int>& systems, const Limits& limits);

  // Queue hands the new file open at |fd| (created exclusively by the caller) and its bytes to
  // the helpers, which write them, close |fd| and fill |file|; it waits while the queue is full.
  // |file| stays where it is until Stop. Only once Start gave true.
  void Queue(int fd, BehindFile* file, std::vector<uint8_t> bytes);

  // Stop lets the helpers write what is queued, then ends every thread. Again: nothing.
  void Stop();

  bool syncing() const;
  // syncFailed: a sync of the syncing thread failed.
  bool syncFailed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// StreamBehind writes one file's content, in order, on a helper thread while the caller makes it:
// Put copies each piece into one of a few small buffers and returns, the helper writes the full
// ones and starts every kWritebackSlice bytes on their way to the disk (StartWriteback), so
// that the content's making, its copy into the system and its writeback overlap, and the sync
// at the end waits for little. The buffers are reused (little fresh memory) and wiped when they
// go: the content may be a decrypted text.
class StreamBehind {
 public:
  StreamBehind();
  ~StreamBehind();  // Finish, its result ignored
  StreamBehind(const StreamBehind&) = delete;
  StreamBehind& operator=(const StreamBehind&) = delete;

  // Start starts the helper that writes to |fd| (open for writing, at the position where the
  // content starts; the caller keeps it open until Finish). With |replaced| (a file the content
  // is to replace once complete), the helper first lets go of that file's cached pages
  // (DropCachedContent), while the caller makes the first pieces. False when no helper runs (on
  // Windows, or no thread could be had): the caller then writes itself. Called once.
  bool Start(int fd, const std::string& replaced = std::string());

  // Put takes the next |n| bytes; it waits while every buffer is full. False once any write
  // failed (nothing more is written then).
  bool Put(const void* data, size_t n);

  // Finish writes what Put took and ends the helper: true when every byte was written. Again:
  // the same answer.
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvalin::platform
