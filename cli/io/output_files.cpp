#include "cli/io/output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <string_view>

#include "cli/io/output_support.h"
#include "platform/descriptor.h"
#include "platform/file_io.h"
#include "platform/path.h"

// OutputFiles: many new files at once, written behind by helper threads where there are any.
namespace korvalin::cli {

using namespace io;
using platform::BehindFile;
using platform::CloseDescriptor;

// As many new files as are synced one by one; more are synced with one syncfs of their file
// system, as the session syncs its own. Past them, the helpers take over.
constexpr size_t kSyncEach = 8;
constexpr size_t kHelpAfter = kSyncEach + 1;
constexpr size_t kHelpers = 3;
constexpr size_t kHelpedMax = size_t{1} << 20;    // larger files are written by the caller
constexpr size_t kQueueFiles = 256;               // open descriptors waiting for a helper
constexpr size_t kQueueBytes = size_t{16} << 20;  // their bytes
constexpr size_t kPiece = size_t{1} << 20;         // of a file written piece by piece
constexpr size_t kPieceLeast = 64;                // the least room a piece is given
constexpr size_t kStreamedOpen = 64;              // such files held open until Finish
constexpr size_t kWakeBatch = 32;                  // files queued for each helper woken
constexpr auto kFlushPeriod = std::chrono::milliseconds(30);

bool OutputFiles::FolderFor(const std::string& destination, std::string* prefix, std::string* error) {
  const std::string where = destination.empty() ? std::string(".") : destination;
  for (const Folder& folder : folders_) {
    if (folder.destination == destination) {
      *prefix = folder.prefix;
      return true;
    }
  }
  if (!IsFolder(where, error)) return false;
  // Without a descriptor of the folder (always on Windows) there is no file system to sync
  // while writing: each file is made durable by the session.
  const int fd = platform::OpenFolderDescriptor(where.c_str());
  const platform::FileIdentity folder = fd >= 0 ? platform::IdentityOf(fd) : platform::FileIdentity{};
  // A folder given again under another spelling is found by its identity where the system gives
  // one, so that a run of many folders does not ask the system about every earlier folder again.
  for (const Folder& other : folders_) {
    const std::string path = other.destination.empty() ? std::string(".") : other.destination;
    const bool same = folder.inode != 0 && other.identity.inode != 0
                          ? other.identity.device == folder.device && other.identity.inode == folder.inode
                          : platform::SameFile(path, where);
    if (same) {
      if (fd >= 0) platform::CloseDescriptor(fd);
      *prefix = other.prefix;
      return true;
    }
  }
  // Refused here, before any file is made, as the files themselves would be.
  if (!platform::MayWriteIn(where.c_str())) {
    *error = "cannot write in the folder " + where + ": " + Cause(errno);
    if (fd >= 0) platform::CloseDescriptor(fd);
    return false;
  }
  if (folder.inode != 0) {
    bool known = false;
    for (const int other : systems_) {
      const platform::FileIdentity system = platform::IdentityOf(other);
      known = known || (system.inode != 0 && system.device == folder.device);
    }
    if (!known) systems_.push_back(fd);
  }
  folders_.push_back({destination, JoinPath(destination, ""), fd, folder, false});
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
  const int fd = platform::CreateNewFile(path);
  if (fd < 0) return errno == EEXIST ? WriteResult::kAlreadyExists : WriteResult::kCannotCreate;
  made_.push_back(BehindFile{path, {}, false});
  behind_.Queue(fd, &made_.back(), std::vector<uint8_t>(bytes, bytes + count));
  return WriteResult::kWritten;
}

// Hold makes a new file and writes it whole through a descriptor that stays open until Finish
// syncs it: no second open to sync it, and its writeback starts now, so that the sync of the
// first file commits the names and the blocks of all of them, and the others' syncs find
// little left to do. kWritten, kAlreadyExists, kCannotCreate or kShortWrite.
platform::WriteResult OutputFiles::Hold(const char* path, const uint8_t* bytes, size_t count) {
  using platform::WriteResult;
  const int fd = platform::CreateNewFile(path);
  if (fd < 0) return errno == EEXIST ? WriteResult::kAlreadyExists : WriteResult::kCannotCreate;
  BehindFile made{path, platform::IdentityOf(fd), false};
  if (made.identity.inode == 0 || !platform::WriteFully(fd, bytes, count)) {
    const int cause = errno;
    CloseDescriptor(fd);
    platform::RemoveFileMade(path, made.identity);
    errno = cause;
    return WriteResult::kShortWrite;
  }
  platform::StartWriteback(fd, 0, count);
  streamed_.push_back({fd, std::move(made), true});
  return WriteResult::kWritten;
}

platform::WriteResult OutputFiles::Failed(const char* path, platform::WriteResult result) {
  if (result != platform::WriteResult::kWritten && failedPath_.empty()) {
    failedPath_ = path;
    failedCause_ = errno;
  }
  return result;
}

platform::WriteResult OutputFiles::Write(const char* path, const uint8_t* bytes, size_t count) {
  using platform::WriteResult;
  Entry entry{0, {}, Conflict::kExists};
  if (!Locate(path, &entry.folder, &entry.name)) return WriteResult::kCannotCreate;
  // A new file: handed to the helpers once they run; before that, while few files are open and
  // the folder's descriptor makes the name durable, held open until Finish; else the session's.
  const bool helper = helped_ && count <= kHelpedMax;
  const Folder& folder = folders_[entry.folder];
  const bool held = !helped_ && folder.fd >= 0 && folder.identity.inode != 0 && streamed_.size() < kStreamedOpen;
  WriteResult result = helper ? Create(path, bytes, count)
                       : held ? Hold(path, bytes, count)
                              : session_.Write(path, bytes, count, platform::Existing::kRefuse);
  if ((helper || held) && result == WriteResult::kWritten) folders_[entry.folder].named = true;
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
  return Failed(path, result);
}

platform::WriteResult OutputFiles::WriteContent(const char* path, size_t bound,
                                                const std::function<size_t(uint8_t*, size_t)>& next) {
  using platform::WriteResult;
  Entry entry{0, {}, Conflict::kExists};
  if (!Locate(path, &entry.folder, &entry.name)) return WriteResult::kCannotCreate;
  // A new file is written piece by piece only into a folder whose descriptor makes its name
  // durable (never on Windows, where it is gathered whole and written by the session).
  const int fd = folders_[entry.folder].fd >= 0 ? platform::CreateNewFile(path) : -1;
  if (fd < 0 && folders_[entry.folder].fd >= 0 && errno != EEXIST) {
    return Failed(path, WriteResult::kCannotCreate);
  }
  if (fd < 0 || streamed_.size() >= kStreamedOpen) {
    // A name that is taken (replaced, or refused), or too many files held open: gathered whole.
    if (fd >= 0) {
      CloseDescriptor(fd);
      platform::RemoveFile(path);
    }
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
  BehindFile made{path, {}, false};
  made.identity = platform::IdentityOf(fd);
  bool ok = made.identity.inode != 0;
  piece_.resize(kPiece);
  uint64_t offset = 0;
  for (size_t n; ok && (n = next(piece_.data(), piece_.size())) > 0;) {
    ok = platform::WriteFully(fd, piece_.data(), n);
    // Write-behind: the disk starts on this piece now; Finish waits for all of it.
    if (ok) platform::StartWriteback(fd, offset, n);
    offset += n;
  }
  if (!ok) {
    const int cause = errno;
    CloseDescriptor(fd);
    platform::RemoveFileMade(path, made.identity);
    errno = cause;
    return Failed(path, WriteResult::kShortWrite);
  }
  streamed_.push_back({fd, std::move(made), false});
  folders_[entry.folder].named = true;
  if (paths_.insert(path).second) {
    written_.push_back(std::move(entry));
    if (written_.size() == kHelpAfter) Start();
  }
  return WriteResult::kWritten;
}

OutputFiles::~OutputFiles() {
  behind_.Stop();
  for (const Streamed& file : streamed_) {
    if (file.fd >= 0) CloseDescriptor(file.fd);
  }
  for (const Folder& folder : folders_) {
    if (folder.fd >= 0) CloseDescriptor(folder.fd);
  }
}

void OutputFiles::Start() {
  if (systems_.empty() || helped_) return;
  helped_ = behind_.Start(systems_, {kHelpers, kQueueFiles, kQueueBytes, kWakeBatch, kFlushPeriod});
}

// RemoveMade removes the new files written by the helpers or piece by piece, each only while it
// is still the file made.
void OutputFiles::RemoveMade() {
  std::vector<const BehindFile*> all;
  for (const BehindFile& made : made_) all.push_back(&made);
  for (const Streamed& file : streamed_) all.push_back(&file.made);
  for (const BehindFile* made : all) {
    if (!made->failed && made->identity.inode != 0) platform::RemoveFileMade(made->path.c_str(), made->identity);
  }
}

platform::WriteResult OutputFiles::Finish() {
  using platform::WriteResult;
  finished_ = true;
  const bool synced = behind_.syncing();
  behind_.Stop();
  // A file written piece by piece is synced through the descriptor it was written with, which
  // reports every failed write since it was opened; so is a file written whole, unless the
  // file systems are synced anyway (the syncing thread ran) or they are many. Their folders lie
  // on the file systems of |systems_|.
  const size_t whole = static_cast<size_t>(
      std::count_if(streamed_.begin(), streamed_.end(), [](const Streamed& file) { return file.whole; }));
  const bool bySystem = synced || whole > kSyncEach;
  bool streamedOk = true;
  for (Streamed& file : streamed_) {
    if (!refused_ && !(file.whole && bySystem) && !platform::SyncData(file.fd)) {
      if (failedPath_.empty()) {
        failedPath_ = file.made.path;
        failedCause_ = errno;
      }
      streamedOk = false;
    }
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
  if (bySystem) {
    // The descriptors were opened before the first file was written: their sync reports any
    // failed write of the run, also one that the syncing thread met.
    bool ok = !behind_.syncFailed();
    for (const int fd : systems_) ok = platform::SyncFileSystem(fd) && ok;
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
    // The new names, made durable once per folder that got any.
    for (const Folder& folder : folders_) {
      if (folder.fd >= 0 && folder.named && !platform::SyncFolderDescriptor(folder.fd) &&
          result == WriteResult::kWritten) {
        result = WriteResult::kSyncFailed;
      }
    }
    std::unordered_set<std::string> failed;
    for (const BehindFile& made : made_) {
      if (!made.failed) continue;
      failed.insert(made.path);
      if (failedPath_.empty()) failedPath_ = made.path;  // written by a helper: cause unknown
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
