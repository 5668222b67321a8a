#include "cli/io/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include "cli/io/output_support.h"
#include "platform/path.h"

// OutputFiles: many new files at once, written behind by helper threads where there are any.
namespace korvalin::cli {

using namespace io;
using platform::CloseDescriptor;

// Past as many files as the session syncs with one syncfs, the helpers take over.
constexpr size_t kHelpAfter = 9;
constexpr size_t kHelpers = 3;
constexpr size_t kHelpedMax = size_t{1} << 20;    // larger files are written by the caller
constexpr size_t kQueueFiles = 256;               // open descriptors waiting for a helper
constexpr size_t kQueueBytes = size_t{16} << 20;  // their bytes
constexpr size_t kPiece = size_t{1} << 20;         // of a file written piece by piece
constexpr size_t kPieceLeast = 64;                // the least room a piece is given
constexpr size_t kStreamedOpen = 64;              // such files held open until Finish
constexpr size_t kWakeBatch = 32;                  // files queued for each helper woken
constexpr auto kFlushPeriod = std::chrono::milliseconds(30);
// Whether the helpers make each file durable themselves (fdatasync before they close it) instead
// of a flusher syncing the file system (syncfs) while they write. Per-file syncs leave other
// processes' data alone, but each new file's sync is a journal commit of its own: on ext4 with
// three helpers they took 2.6 times as long for 800 small mails and 6 times for a mail of 10,000
// parts, on a disk that other builds kept busy. So the file system is synced.
constexpr bool kSyncEachFile = false;

bool OutputFiles::FolderFor(const std::string& destination, std::string* prefix, std::string* error) {
  const std::string where = destination.empty() ? std::string(".") : destination;
  for (const Folder& folder : folders_) {
    if (folder.destination == destination) {
      *prefix = folder.prefix;
      return true;
    }
  }
#ifdef _WIN32
  for (const Folder& folder : folders_) {
    const std::string other = folder.destination.empty() ? std::string(".") : folder.destination;
    if (platform::SameFile(other, where)) {
      *prefix = folder.prefix;
      return true;
    }
  }
  if (!IsFolder(where, error)) return false;
  // Windows: no descriptor of a folder, so no file system to sync while writing; each file is
  // made durable by the session.
  const int fd = -1;
  const uint64_t device = 0;
  const uint64_t inode = 0;
#else
  if (!IsFolder(where, error)) return false;
  // One descriptor and one status per folder: a folder given again under another spelling is
  // found by its identity, without asking the system about every folder of the run again.
  const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat folderStatus = {};
  const bool known = fd >= 0 && ::fstat(fd, &folderStatus) == 0;
  const uint64_t device = known ? static_cast<uint64_t>(folderStatus.st_dev) : 0;
  const uint64_t inode = known ? static_cast<uint64_t>(folderStatus.st_ino) : 0;
  for (const Folder& folder : folders_) {
    const std::string other = folder.destination.empty() ? std::string(".") : folder.destination;
    const bool same = known && folder.inode != 0 ? folder.device == device && folder.inode == inode
                                                 : platform::SameFile(other, where);
    if (same) {
      if (fd >= 0) ::close(fd);
      *prefix = folder.prefix;
      return true;
    }
  }
  // Refused here, before any file is made, as the files themselves would be.
  if (::faccessat(AT_FDCWD, where.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    *error = "cannot write in the folder " + where + ": " + Cause(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (known) {
    bool seen = false;
    for (const int other : systems_) {
      struct stat otherStatus;
      seen = seen || (::fstat(other, &otherStatus) == 0 && otherStatus.st_dev == folderStatus.st_dev);
    }
    if (!seen) systems_.push_back(fd);
  }
#endif
  folders_.push_back({destination, JoinPath(destination, ""), fd, device, inode});
  *prefix = folders_.back().prefix;
  return true;
}

bool OutputFiles::FileFor(const std::string& destination, std::string* path, std::string* error) {
  std::string folder;
  std::string name;
  if (!FileDestination(destination, &folder, &name, error)) return false;
  std::string prefix;
  if (!FolderFor(folder, &prefix, error)) return false;
  *path = prefix + name;
  return true;
}

// Locate finds the folder of |path| among the given ones: the one whose prefix it starts with
// and that holds it directly.
bool OutputFiles::Locate(const char* path, size_t* folder, std::string* name) const {
  const std::string_view text(path);
  for (size_t i = 0; i < folders_.size(); ++i) {
    const std::string& prefix = folders_[i].prefix;
    if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
        text.find_first_of(platform::kPathSeparators, prefix.size()) == std::string_view::npos) {
      *folder = i;
      name->assign(text.substr(prefix.size()));
      return true;
    }
  }
  return false;
}

// Create makes a new file as the session does (exclusively, 0600), and hands its bytes to the
// helpers: kWritten, kAlreadyExists or kCannotCreate, known before the call returns.
platform::WriteResult OutputFiles::Create(const char* path, const uint8_t* bytes, size_t count) {
  using platform::WriteResult;
#ifdef _WIN32
  (void)path;
  (void)bytes;
  (void)count;
  return WriteResult::kCannotCreate;  // never asked: there are no helpers
#else
  const int fd = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? WriteResult::kAlreadyExists : WriteResult::kCannotCreate;
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return jobs_.size() < kQueueFiles && queued_ < kQueueBytes; });
  made_.push_back(Made{path});
  jobs_.push_back(Job{fd, &made_.back(), std::vector<uint8_t>(bytes, bytes + count)});
  queued_ += count;
  // A helper is woken for every few files, not for each: a wake-up costs as much as a write.
  const bool wake = jobs_.size() % kWakeBatch == 0 || queued_ >= kQueueBytes / 2;
  lock.unlock();
  if (wake) wake_.notify_one();
  return WriteResult::kWritten;
#endif
}

platform::WriteResult OutputFiles::Write(const char* path, const uint8_t* bytes, size_t count) {
  using platform::WriteResult;
  Entry entry{0, {}, Conflict::kExists};
  if (!Locate(path, &entry.folder, &entry.name)) return WriteResult::kCannotCreate;
  WriteResult result = helped_ && count <= kHelpedMax ? Create(path, bytes, count)
                                                      : session_.Write(path, bytes, count, platform::Existing::kRefuse);
  if (result == WriteResult::kAlreadyExists) {
    // A file this run wrote is replaced by its later content, as is any other with |force|.
    const bool ours = paths_.count(path) != 0;
    const PathKind kind = KindOf(path);
    if (kind == PathKind::kFolder) {
      entry.conflict = Conflict::kFolder;
    } else if (ours || force_) {
      result = session_.Write(path, bytes, count, platform::Existing::kReplace);
      if (result == WriteResult::kNotReplaceable) entry.conflict = Conflict::kNotReplaceable;
    }
    if (result == WriteResult::kAlreadyExists || result == WriteResult::kNotReplaceable) {
      refused_ = true;
      conflicts_.push_back(std::move(entry));
      return WriteResult::kWritten;
    }
  }
  if (result == WriteResult::kWritten && paths_.insert(path).second) {
    written_.push_back(std::move(entry));
    if (written_.size() == kHelpAfter) Start();
  }
  return result;
}

platform::WriteResult OutputFiles::WriteContent(const char* path, size_t bound,
                                                const std::function<size_t(uint8_t*, size_t)>& next) {
  using platform::WriteResult;
  Entry entry{0, {}, Conflict::kExists};
  if (!Locate(path, &entry.folder, &entry.name)) return WriteResult::kCannotCreate;
#ifdef _WIN32
  // Gathered whole and written by the session.
  const int fd = -1;
#else
  const int fd = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) return WriteResult::kCannotCreate;
#endif
  if (fd < 0 || streamed_.size() >= kStreamedOpen) {
    // A name that is taken (replaced, or refused), or too many files held open: gathered whole.
#ifndef _WIN32
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path);
    }
#endif
    std::vector<uint8_t> whole;
    try {
      whole.resize(bound + kPieceLeast);
    } catch (const std::bad_alloc&) {
      return WriteResult::kNoMemory;
    }
    size_t count = 0;
    for (size_t n; (n = next(whole.data() + count, whole.size() - count)) > 0;) {
      count += n;
      if (whole.size() - count < kPieceLeast) return WriteResult::kNoMemory;  // beyond |bound|
    }
    return Write(path, whole.data(), count);
  }
#ifndef _WIN32
  struct stat st = {};
  Made made{path};
  bool ok = ::fstat(fd, &st) == 0;
  made.device = static_cast<uint64_t>(st.st_dev);
  made.inode = static_cast<uint64_t>(st.st_ino);
  piece_.resize(kPiece);
  off_t offset = 0;
  for (size_t n; ok && (n = next(piece_.data(), piece_.size())) > 0;) {
    size_t done = 0;
    while (ok && done < n) {
      const ssize_t w = ::write(fd, piece_.data() + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w == 0 || errno != EINTR) {
        ok = false;
      }
    }
    // Write-behind: the disk starts on this piece now; Finish waits for all of it.
    if (ok) platform::StartWriteback(fd, static_cast<uint64_t>(offset), n);
    offset += static_cast<off_t>(n);
  }
  if (!ok) {
    ::close(fd);
    struct stat now;
    if (st.st_ino == 0 || (::lstat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)) {
      ::unlink(path);
    }
    return WriteResult::kShortWrite;
  }
  streamed_.push_back({fd, std::move(made)});
  if (paths_.insert(path).second) {
    written_.push_back(std::move(entry));
    if (written_.size() == kHelpAfter) Start();
  }
#endif
  return WriteResult::kWritten;
}

OutputFiles::~OutputFiles() {
  Stop();
  for (const Streamed& file : streamed_) {
    if (file.fd >= 0) CloseDescriptor(file.fd);
  }
  for (const Folder& folder : folders_) {
    if (folder.fd >= 0) CloseDescriptor(folder.fd);
  }
}

#ifndef _WIN32
// Help writes and closes the queued files until the queue is empty and stop is asked.
void OutputFiles::Help() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_ -= job.bytes.size();
    lock.unlock();
    room_.notify_one();
    struct stat st;
    bool ok = ::fstat(job.fd, &st) == 0;
    if (ok) {
      job.made->device = static_cast<uint64_t>(st.st_dev);
      job.made->inode = static_cast<uint64_t>(st.st_ino);
    }
    size_t done = 0;
    while (ok && done < job.bytes.size()) {
      const ssize_t n = ::write(job.fd, job.bytes.data() + done, job.bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        ok = false;
      }
    }
    if (ok && kSyncEachFile && !platform::SyncData(job.fd)) {
      ok = false;
      flushFailed_ = true;
    }
    ok = ::close(job.fd) == 0 && ok;
    if (!ok) {
      // Nothing half-written stays: the file goes, as the session's own failed writes do.
      struct stat now;
      if (::lstat(job.made->path.c_str(), &now) == 0 && static_cast<uint64_t>(now.st_dev) == job.made->device &&
          static_cast<uint64_t>(now.st_ino) == job.made->inode) {
        ::unlink(job.made->path.c_str());
      }
    }
    lock.lock();
    job.made->failed = !ok;
  }
}

#endif

void OutputFiles::Start() {
#ifndef _WIN32
  if (systems_.empty() || helped_) return;
  try {
    if (!kSyncEachFile) flusher_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!flush_.wait_for(lock, kFlushPeriod, [this] { return stop_; })) {
        lock.unlock();
        for (const int fd : systems_) {
          if (::syncfs(fd) != 0) flushFailed_ = true;
        }
        lock.lock();
      }
    });
    for (size_t i = 0; i < kHelpers; ++i) helpers_.emplace_back([this] { Help(); });
  } catch (const std::system_error&) {
    // Fewer threads: the files are written and synced all the same.
  }
  helped_ = !helpers_.empty();
#endif
}

void OutputFiles::Stop() {
#ifdef _WIN32
  stop_ = true;
#else
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  flush_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
  if (flusher_.joinable()) flusher_.join();
#endif
}

// RemoveMade removes the new files written by the helpers or piece by piece, each only while it
// is still the file made.
void OutputFiles::RemoveMade() {
#ifndef _WIN32
  std::vector<const Made*> all;
  for (const Made& made : made_) all.push_back(&made);
  for (const Streamed& file : streamed_) all.push_back(&file.made);
  for (const Made* made : all) {
    struct stat st;
    if (!made->failed && ::lstat(made->path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == made->device &&
        static_cast<uint64_t>(st.st_ino) == made->inode) {
      ::unlink(made->path.c_str());
    }
  }
#endif
}

platform::WriteResult OutputFiles::Finish() {
  using platform::WriteResult;
  finished_ = true;
#ifdef _WIN32
  const bool synced = false;
#else
  const bool synced = helped_ || flusher_.joinable();
#endif
  Stop();
  // A file written piece by piece is synced through the descriptor it was written with, which
  // reports every failed write since it was opened.
  bool streamedOk = true;
  for (Streamed& file : streamed_) {
    if (!refused_) streamedOk = platform::SyncData(file.fd) && streamedOk;
    streamedOk = CloseDescriptor(file.fd) == 0 && streamedOk;
    file.fd = -1;
  }
  if (!streamedOk && !refused_) {
    session_.Abandon();
    RemoveMade();
    written_.clear();
    return WriteResult::kSyncFailed;
  }
  if (refused_) {
    session_.Abandon();
    RemoveMade();
    return WriteResult::kWritten;
  }
  if (synced) {
    // The descriptors were opened before the first file was written: their sync reports any
    // failed write of the run, also one that a sync of the flusher met.
    bool ok = !flushFailed_;
    if (!kSyncEachFile) {
      for (const int fd : systems_) ok = platform::SyncFileSystem(fd) && ok;
    }
    if (!ok) {
      session_.Abandon();
      RemoveMade();
      written_.clear();
      return WriteResult::kSyncFailed;
    }
  }
  WriteResult result = session_.Finish();
  if (result == WriteResult::kSyncFailed) {
    RemoveMade();
    written_.clear();
    return result;
  }
  if (!made_.empty() || !streamed_.empty()) {
    // The new names, made durable once per folder.
    for (const Folder& folder : folders_) {
      if (folder.fd >= 0 && !platform::SyncFolderDescriptor(folder.fd) && result == WriteResult::kWritten) {
        result = WriteResult::kSyncFailed;
      }
    }
    std::unordered_set<std::string> failed;
    for (const Made& made : made_) {
      if (made.failed) failed.insert(made.path);
    }
    if (!failed.empty()) {
      std::vector<Entry> kept;
      for (Entry& entry : written_) {
        if (failed.count(JoinPath(folders_[entry.folder].prefix, entry.name)) == 0) kept.push_back(std::move(entry));
      }
      written_ = std::move(kept);
      if (result == WriteResult::kWritten) result = WriteResult::kShortWrite;
    }
  }
  return result;
}

bool OutputFiles::Report(std::vector<std::string>* written, std::string* error) const {
  auto before = [](const Entry& a, const Entry& b) {
    return a.folder != b.folder ? a.folder < b.folder : a.name < b.name;
  };
  if (refused_) {
    const Entry& first = *std::min_element(conflicts_.begin(), conflicts_.end(), before);
    const std::string path = JoinPath(folders_[first.folder].destination, first.name);
    switch (first.conflict) {
      case Conflict::kFolder:
        *error = path + " is a folder; nothing was written";
        break;
      case Conflict::kNotReplaceable:
        *error = path + " is not a file this command may replace; nothing was written";
        break;
      case Conflict::kExists:
        *error = path + " exists (give --force to replace it); nothing was written";
        break;
    }
    return false;
  }
  if (!finished_) return true;
  std::vector<const Entry*> order;
  order.reserve(written_.size());
  for (const Entry& entry : written_) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [&](const Entry* a, const Entry* b) { return before(*a, *b); });
  for (const Entry* entry : order) written->push_back(JoinPath(folders_[entry->folder].destination, entry->name));
  return true;
}

}  // namespace korvalin::cli
