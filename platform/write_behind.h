// Writing new files behind the caller: helper threads write and close the files it has created,
// and one more thread syncs their file systems every few milliseconds meanwhile, so that the
// disk works while the caller makes the next file. Windows has no such threads here: Start
// gives false there, and the caller writes every file itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// StreamBehind writes one stream behind the caller: Put copies each piece into one of a few
// slabs, which are wiped when freed, and a thread hands the full slabs to |write| in order, so
// that the system's work of taking them overlaps the caller's making the next. Where no thread
// starts, and on Windows, every piece goes to |write| as it comes.
class StreamBehind {
 public:
  using Write = std::function<bool(const uint8_t* data, size_t n)>;

  explicit StreamBehind(Write write);
  ~StreamBehind();  // Finish
  StreamBehind(const StreamBehind&) = delete;
  StreamBehind& operator=(const StreamBehind&) = delete;

  // Put takes the next |n| bytes; false once a write failed (the bytes after it are not written).
  bool Put(const uint8_t* data, size_t n);
  // Finish writes what waits and ends the thread. False when a write failed.
  bool Finish();

 private:
  struct State;
  Write write_;
  bool ok_ = true;
  std::unique_ptr<State> state_;  // null: no thread
};

}  // namespace korvalin::platform
