#include "platform/write_behind.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/descriptor.h"
#include "platform/secure_memory.h"

namespace korvalin::platform {

struct WriteBehind::State {
  struct Job {
    int fd;
    BehindFile* file;
    std::vector<uint8_t> bytes;
  };
  void Help();

  Limits limits{};
  std::vector<int> systems;
  std::vector<std::thread> helpers;
  std::thread syncer;
  std::mutex mutex;
  std::condition_variable wake;   // to the helpers: a job, or stop
  std::condition_variable flush;  // to the syncer: stop
  std::condition_variable room;   // to the caller: room in the queue
  std::deque<Job> jobs;
  size_t queued = 0;  // bytes in jobs
  bool stop = false;
  std::atomic<bool> syncFailed{false};
};

WriteBehind::WriteBehind() : state_(new State) {}
WriteBehind::~WriteBehind() { Stop(); }

// Help writes and closes the queued files until the queue is empty and stop is asked.
void WriteBehind::State::Help() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stop || !jobs.empty(); });
    if (jobs.empty()) return;
    Job job = std::move(jobs.front());
    jobs.pop_front();
    queued -= job.bytes.size();
    lock.unlock();
    room.notify_one();
    job.file->identity = IdentityOf(job.fd);
    bool ok = job.file->identity.inode != 0 && WriteFully(job.fd, job.bytes.data(), job.bytes.size());
    ok = CloseDescriptor(job.fd) == 0 && ok;
    // Nothing half-written stays: the file goes, as the session's own failed writes do.
    if (!ok && job.file->identity.inode != 0) RemoveFileMade(job.file->path.c_str(), job.file->identity);
    lock.lock();
    job.file->failed = !ok;
  }
}

bool WriteBehind::Start(const std::vector<int>& systems, const Limits& limits) {
  State& s = *state_;
  if (systems.empty() || s.syncer.joinable()) return false;
  s.systems = systems;
  s.limits = limits;
  try {
    s.syncer = std::thread([&s] {
      std::unique_lock<std::mutex> lock(s.mutex);
      while (!s.flush.wait_for(lock, s.limits.period, [&s] { return s.stop; })) {
        lock.unlock();
        for (const int fd : s.systems) {
          if (!SyncFileSystem(fd)) s.syncFailed = true;
        }
        lock.lock();
      }
    });
    for (size_t i = 0; i < limits.helpers; ++i) s.helpers.emplace_back([&s] { s.Help(); });
  } catch (const std::system_error&) {
    // Fewer threads: the files are written and synced all the same.
  }
  return !s.helpers.empty();
}

void WriteBehind::Queue(int fd, BehindFile* file, std::vector<uint8_t> bytes) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.room.wait(lock, [&s] { return s.jobs.size() < s.limits.queueFiles && s.queued < s.limits.queueBytes; });
  s.queued += bytes.size();
  s.jobs.push_back(State::Job{fd, file, std::move(bytes)});
  // A helper is woken for every few files, not for each: a wake-up costs as much as a write.
  const bool wake = s.jobs.size() % s.limits.wakeBatch == 0 || s.queued >= s.limits.queueBytes / 2;
  lock.unlock();
  if (wake) s.wake.notify_one();
}

void WriteBehind::Stop() {
  State& s = *state_;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
  }
  s.wake.notify_all();
  s.flush.notify_all();
  for (std::thread& helper : s.helpers) helper.join();
  s.helpers.clear();
  if (s.syncer.joinable()) s.syncer.join();
}

bool WriteBehind::syncing() const { return state_->syncer.joinable(); }
bool WriteBehind::syncFailed() const { return state_->syncFailed; }

struct StreamBehind::State {
  static constexpr size_t kSlab = size_t{1} << 18;
  static constexpr size_t kSlabs = 4;
  void Write(StreamBehind* owner);
  // Hand gives the slab being filled to the writer and waits until the next one is free.
  bool Hand(StreamBehind* owner);

  std::thread writer;
  std::mutex mutex;
  std::condition_variable wake;  // to the writer: a slab, or the end
  std::condition_variable room;  // to the caller: a slab written
  SecretBytes slabs[kSlabs];
  size_t sizes[kSlabs] = {};
  size_t current = 0;  // the slab being filled
  size_t used = 0;     // its bytes
  size_t filled = 0;   // slabs handed to the writer
  size_t written = 0;  // of them, written
  bool done = false;
};

StreamBehind::StreamBehind(Write write) : write_(std::move(write)) {
  std::unique_ptr<State> state(new (std::nothrow) State);
  if (!state) return;
  try {
    for (SecretBytes& slab : state->slabs) slab.resize(State::kSlab);
    State* s = state.get();
    state->writer = std::thread([this, s] { s->Write(this); });
  } catch (const std::exception&) {
    return;  // no memory or no thread: the caller's pieces are written as they come
  }
  state_ = std::move(state);
}

StreamBehind::~StreamBehind() { (void)Finish(); }

bool StreamBehind::Put(const uint8_t* data, size_t n) {
  if (!state_) return ok_ = ok_ && write_(data, n);
  State& s = *state_;
  while (n > 0) {
    const size_t k = n < State::kSlab - s.used ? n : State::kSlab - s.used;
    std::memcpy(s.slabs[s.current].data() + s.used, data, k);
    s.used += k;
    data += k;
    n -= k;
    if (s.used == State::kSlab && !s.Hand(this)) return false;
  }
  const std::lock_guard<std::mutex> lock(s.mutex);
  return ok_;
}

bool StreamBehind::Finish() {
  if (!state_) return ok_;
  State& s = *state_;
  if (s.used > 0) (void)s.Hand(this);
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.done = true;
  }
  s.wake.notify_all();
  s.writer.join();
  state_.reset();
  return ok_;
}

bool StreamBehind::State::Hand(StreamBehind* owner) {
  std::unique_lock<std::mutex> lock(mutex);
  sizes[current] = used;
  ++filled;
  wake.notify_all();
  current = (current + 1) % kSlabs;
  used = 0;
  room.wait(lock, [this, owner] { return filled - written < kSlabs || !owner->ok_; });
  return owner->ok_;
}

void StreamBehind::State::Write(StreamBehind* owner) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return done || written < filled; });
    if (written == filled) return;
    const size_t slab = written % kSlabs;
    const size_t n = sizes[slab];
    const bool ok = owner->ok_;
    lock.unlock();
    // After a failed write nothing more is written.
    const bool wrote = ok && owner->write_(slabs[slab].data(), n);
    lock.lock();
    owner->ok_ = owner->ok_ && wrote;
    ++written;
    room.notify_all();
  }
}

}  // namespace korvalin::platform
