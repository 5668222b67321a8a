#include "platform/write_behind.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/descriptor.h"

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

}  // namespace korvalin::platform
