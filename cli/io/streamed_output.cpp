#include "cli/io/output.h"

#include <cerrno>
#include <cstdio>

#include "cli/io/output_support.h"
#include "platform/process.h"

// StreamedOutput: one file written as it comes, put in place whole.
namespace korvalin::cli {

using namespace io;

StreamedOutput::~StreamedOutput() {
  (void)behind_.Finish();  // the helper is done with the file before it closes
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

bool StreamedOutput::Open(const std::string& path, std::string* error, bool holdStandardOutput) {
  path_ = path;
  if (path == "-" && holdStandardOutput) {
    if (!staging_.TemporaryFile("standard-output", &held_, error)) return false;
    file_ = platform::OpenUnbufferedFile(held_.c_str(), "wb");
    if (file_ == nullptr) {
      *error = "cannot write a temporary file for standard output";
      return false;
    }
    helped_ = behind_.Start(fileno(file_));
    return true;
  }
  if (path == "-") {
    file_ = stdout;
    return true;
  }
  const PathKind kind = KindOf(path);
  if (kind == PathKind::kFolder) {
    *error = path + " is a folder, not a file";
    return false;
  }
  std::string where = path;
  if (kind != PathKind::kOther) {
    if (!staging_.FileFor(path, &where, error)) return false;
    staged_ = true;
  }
  errno = 0;
  // Unbuffered: the pieces are large, and no stdio buffer of the C heap keeps a text after them.
  file_ = platform::OpenUnbufferedFile(where.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot write " + path + (errno != 0 ? ": " + Cause(errno) : std::string());
    return false;
  }
  // A device or pipe takes the pieces as they come, from this thread. A file that the output
  // will replace lets go of its cache meanwhile, rather than all at once when it is replaced.
  if (staged_) helped_ = behind_.Start(fileno(file_), kind == PathKind::kFile ? path : std::string());
  return true;
}

bool StreamedOutput::Write(const void* data, size_t n) {
  if (helped_) {
    // The helper writes, and hands each slice to the disk itself.
    ok_ = ok_ && (n == 0 || behind_.Put(data, n));
    return ok_;
  }
  // Standard output goes through the console's writer: a console shows the text as Unicode.
  ok_ = ok_ && file_ != nullptr &&
        (file_ == stdout ? platform::WriteText(stdout, data, n)
                         : n == 0 || std::fwrite(data, 1, n, file_) == n);
  written_ += n;
  // A staged file is synced at Commit: hand each full slice to the disk meanwhile.
  if (ok_ && staged_ && written_ - handed_ >= platform::kWritebackSlice) {
    ok_ = std::fflush(file_) == 0;
    platform::StartWriteback(fileno(file_), handed_, written_ - handed_);
    handed_ = written_;
  }
  return ok_;
}

bool StreamedOutput::Commit(bool force, std::string* error) {
  if (file_ == nullptr) return false;
  bool ok = ok_;
  if (file_ == stdout) {
    ok = std::fflush(stdout) == 0 && ok;
  } else {
    ok = behind_.Finish() && ok;
    if (staged_) ok = platform::SyncFile(file_) == 0 && ok;
    ok = std::fclose(file_) == 0 && ok;
  }
  file_ = nullptr;
  if (ok && !held_.empty()) {
    ok = ReadChunks(held_, [&ok](const unsigned char* bytes, size_t n) {
      ok = ok && platform::WriteText(stdout, bytes, n);
    }) && ok && std::fflush(stdout) == 0;
  }
  if (!ok) {
    *error = "cannot write all of " + OutputName(path_) + (staged_ ? "; nothing was written" : "");
    return false;
  }
  if (!staged_) return true;
  std::vector<std::string> written;
  return staging_.Commit(force, &written, error);
}

}  // namespace korvalin::cli
