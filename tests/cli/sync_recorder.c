// Preloaded into the command: every successful write, rename, fdatasync, fsync and syncfs is
// appended, in the order made, as one line to the file KORVALIN_SYNC_LOG names:
//   CALL DEVICE INODE
// with the device and inode of the descriptor's file (a file, or a folder for fsync and syncfs),
// and, for a rename, of the file moved: a test can tell which files and names reached the disk
// after their last change.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static void Record(const char* what, int fd) {
  const char* log = getenv("KORVALIN_SYNC_LOG");
  struct stat s;
  if (log == NULL || fstat(fd, &s) != 0) return;
  static ssize_t (*realWrite)(int, const void*, size_t);
  if (realWrite == NULL) realWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) return;
  char line[128];
  const int length = snprintf(line, sizeof line, "%s %llu %llu\n", what, (unsigned long long)s.st_dev,
                              (unsigned long long)s.st_ino);
  if (length > 0) (void)realWrite(out, line, (size_t)length);
  close(out);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  const int result = real(fd);
  if (result == 0) Record("fdatasync", fd);
  return result;
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const int result = real(fd);
  if (result == 0) Record("fsync", fd);
  return result;
}

int syncfs(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  const int result = real(fd);
  if (result == 0) Record("syncfs", fd);
  return result;
}

ssize_t write(int fd, const void* data, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const ssize_t result = real(fd, data, n);
  if (result > 0 && fd > 2) Record("write", fd);
  return result;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int result = real(from, to);
  if (result == 0) {
    const int fd = open(to, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      Record("rename", fd);
      close(fd);
    }
  }
  return result;
}
