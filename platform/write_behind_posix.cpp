#include "platform/write_behind.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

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

namespace {

// Four buffers of one write each: the helper writes one while the caller fills the next.
constexpr size_t kStreamBuffers = 4;
constexpr size_t kStreamBuffer = kWritePiece;

}  // namespace

struct StreamBehind::State {
  void Help();

  int fd = -1;
  std::string replaced;
  SecretBytes buffers[kStreamBuffers];
  size_t filled[kStreamBuffers] = {};
  std::deque<size_t> full;   // buffers to write, in order
  std::deque<size_t> empty;  // buffers to fill
  size_t current = kStreamBuffers;  // the buffer being filled; none
  std::thread helper;
  std::mutex mutex;
  std::condition_variable work;  // to the helper: a full buffer, or stop
  std::condition_variable room;  // to the caller: an empty buffer, or a failure
  bool stop = false;
  bool failed = false;
  bool finished = false;
};

StreamBehind::StreamBehind() : state_(new State) {}
StreamBehind::~StreamBehind() { (void)Finish(); }

void StreamBehind::State::Help() {
  if (!replaced.empty()) DropCachedContent(replaced.c_str());
  uint64_t written = 0;
  uint64_t handed = 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    work.wait(lock, [this] { return stop || !full.empty(); });
    if (full.empty()) return;
    const size_t b = full.front();
    full.pop_front();
    const size_t n = filled[b];
    const bool skip = failed;
    lock.unlock();
    const bool ok = skip || WriteFully(fd, buffers[b].data(), n);
    written += n;
    if (ok && !skip && written - handed >= kWritebackSlice) {
      StartWriteback(fd, handed, written - handed);
      handed = written;
    }
    lock.lock();
    failed = failed || !ok;
    filled[b] = 0;
    empty.push_back(b);
    room.notify_one();
  }
}

bool StreamBehind::Start(int fd, const std::string& replaced) {
  State& s = *state_;
  if (fd < 0 || s.helper.joinable() || s.finished) return false;
  s.fd = fd;
  try {
    s.replaced = replaced;
    for (size_t b = 0; b < kStreamBuffers; ++b) {
      s.buffers[b].resize(kStreamBuffer);
      s.empty.push_back(b);
    }
    s.helper = std::thread([&s] { s.Help(); });
  } catch (const std::exception&) {
    // No memory or no thread: the caller writes itself.
    for (SecretBytes& buffer : s.buffers) SecretBytes().swap(buffer);
    s.empty.clear();
    return false;
  }
  return true;
}

bool StreamBehind::Put(const void* data, size_t n) {
  State& s = *state_;
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::unique_lock<std::mutex> lock(s.mutex);
  while (n > 0) {
    if (s.failed || s.finished) return false;
    if (s.current == kStreamBuffers) {
      s.room.wait(lock, [&s] { return s.failed || !s.empty.empty(); });
      if (s.failed) return false;
      s.current = s.empty.front();
      s.empty.pop_front();
    }
    const size_t b = s.current;
    // The copy is made without the lock: the helper never touches the buffer being filled.
    lock.unlock();
    const size_t k = n < kStreamBuffer - s.filled[b] ? n : kStreamBuffer - s.filled[b];
    std::memcpy(s.buffers[b].data() + s.filled[b], bytes, k);
    s.filled[b] += k;
    bytes += k;
    n -= k;
    lock.lock();
    if (s.filled[b] == kStreamBuffer) {
      s.full.push_back(b);
      s.current = kStreamBuffers;
      s.work.notify_one();
    }
  }
  return !s.failed;
}

bool StreamBehind::Finish() {
  State& s = *state_;
  if (!s.helper.joinable()) return !s.failed;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.current != kStreamBuffers && s.filled[s.current] > 0) s.full.push_back(s.current);
    s.current = kStreamBuffers;
    s.stop = true;
    s.finished = true;
  }
  s.work.notify_one();
  s.helper.join();
  return !s.failed;
}

}  // namespace korvalin::platform
