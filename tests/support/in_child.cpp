/*
 * Runs a test body in a forked child. The parent drains the child's text from a pipe, then
 * collects its exit status. The fault makers alter the calling process's mounts, signal handling
 * or limits, so they belong inside such a body.
 */
#include "tests/support/in_child.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

// Marking the whole tree private stops later mounts from propagating back to the parent's
// namespace, which a shared / would allow.
bool OwnMountNamespace() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

int InChild(const std::function<int()>& body) {
  std::string report;
  return InChildReporting([&](std::string*) { return body(); }, &report);
}

int InChildReporting(const std::function<int(std::string* report)>& body, std::string* report) {
  report->clear();
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  // Unflushed stdio output would be copied into the child and could appear twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    std::string text;
    const int code = body(&text);
    (void)!write(pipeFds[1], text.data(), text.size());
    _exit(code & 0xFF);
  }
  // While the parent holds a write end, read never reports end of file.
  close(pipeFds[1]);
  char buffer[512];
  // Reading comes before waitpid because a child whose text overfills the pipe would otherwise
  // block in write.
  for (ssize_t n; pid > 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    report->append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return -1;
  return WEXITSTATUS(wstatus);
}

bool MakeFolderReadOnly(const std::string& folder) {
  // A bind mount ignores MS_RDONLY when first made, so a remount applies it.
  if (OwnMountNamespace() &&
      mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
    return true;
  }
  if (geteuid() == 0) return false;  // permissions do not stop root
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (chmod(entry.path().c_str(), 0444) != 0) return false;
  }
  return chmod(folder.c_str(), 0555) == 0;
}

bool MountFullDisk(const std::string& folder, const std::map<std::string, std::string>& files) {
  if (!OwnMountNamespace() || mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
    return false;
  }
  for (const auto& [name, bytes] : files) {
    if (!WriteFile(folder + name, bytes)) return false;
  }
  std::FILE* filler = std::fopen((folder + kFullDiskFiller).c_str(), "wb");
  if (filler == nullptr) return false;
  const std::string chunk(512, 'f');
  // Flushing each chunk brings out the disk-full error that buffering would delay.
  while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() &&
         std::fflush(filler) == 0) {
  }
  std::fclose(filler);
  return true;
}

bool LimitFileSize(unsigned long bytes) {
  std::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG instead
  const rlimit r{bytes, bytes};
  return setrlimit(RLIMIT_FSIZE, &r) == 0;
}

}  // namespace korvalin::testing
