/* A preloaded scanner of freed heap memory: every block handed to free() or given up by
 * realloc() is searched for marker byte strings before it goes back to the allocator, and each
 * block that holds one is reported. It finds secrets that a program leaves behind in freed
 * memory, where a later allocation, a swap file or a crash dump would carry them.
 *
 * Markers come from the environment variable KORVALIN_FREED_MARKERS (markers separated by
 * newlines, each 4 to 255 bytes) when the first block is freed, or from korvalin_scanner_watch()
 * for a test that runs in the scanned process. A hit is appended as one line to the file named
 * by KORVALIN_FREED_REPORT (or, without it, to standard error) and counted.
 *
 * A hit is the freeing code's: the first caller on the stack outside the C and C++ runtimes.
 * With KORVALIN_FREED_MOVE set, every realloc of a block that holds a marker moves it (a new
 * block, a copy, the old block freed), as another allocator may do where glibc keeps the block
 * in place: code that trusts realloc to leave no copy behind is then found out.
 *
 * KORVALIN_FREED_IGNORE names (a part of the file name of) a library whose own frees are not
 * counted, such as a test double that keeps what it is given; korvalin_scanner_watch() can
 * count only the frees of one library instead. A block that is not counted is cleared before it
 * goes, so that what it held is never found later in a block that the counted code was handed
 * and freed without writing all of it. With KORVALIN_FREED_STACK set, each hit is
 * followed by the stack that freed the block.
 *
 * glibc only: it calls __libc_free / __libc_realloc underneath and reads the chunk's "mapped" bit
 * to tell a realloc that moves pages from one that copies. Nothing here allocates. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void __libc_free(void* p);
extern void* __libc_realloc(void* p, size_t n);
extern void* __libc_malloc(size_t n);

enum { kMaxMarkers = 16, kMaxMarker = 255 };

static char markers[kMaxMarkers][kMaxMarker + 1];
static size_t marker_sizes[kMaxMarkers];
static int marker_count;
static atomic_int loaded;
static atomic_long hits;
static char report_path[4096];
static int with_stack;        /* KORVALIN_FREED_STACK set: each hit is followed by its stack */
static int always_move;       /* KORVALIN_FREED_MOVE set: a realloc of a marked block moves it */
static char ignored[256];     /* frees of a library whose name holds this are not counted */
static char only[256];        /* when set, only frees of a library whose name holds this count */

/* Owner gives the file name of the object whose code freed the block: the first frame outside
 * the runtimes and this scanner ("" when unknown). */
static const char* owner(void) {
  void* frames[32];
  const int n = backtrace(frames, 32);
  for (int i = 1; i < n; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == NULL) continue;
    const char* name = info.dli_fname;
    if (strstr(name, "libc.so") != NULL || strstr(name, "libstdc++") != NULL ||
        strstr(name, "libgcc_s") != NULL || strstr(name, "ld-linux") != NULL ||
        strstr(name, "freed_scanner") != NULL) {
      continue;
    }
    return name;
  }
  return "";
}

static int counted(void) {
  if (ignored[0] == '\0' && only[0] == '\0') return 1;
  const char* name = owner();
  if (ignored[0] != '\0' && strstr(name, ignored) != NULL) return 0;
  if (only[0] != '\0' && strstr(name, only) == NULL) return 0;
  return 1;
}

/* backtrace loads its unwinder on first use, which allocates: done here, before any free. */
__attribute__((constructor)) static void warm_up(void) {
  void* frames[2];
  (void)backtrace(frames, 2);
}

static void set_markers(const char* text) {
  marker_count = 0;
  while (text != NULL && *text != '\0' && marker_count < kMaxMarkers) {
    const char* end = strchr(text, '\n');
    size_t n = end != NULL ? (size_t)(end - text) : strlen(text);
    if (n >= 4 && n <= kMaxMarker) {
      memcpy(markers[marker_count], text, n);
      marker_sizes[marker_count++] = n;
    }
    text = end != NULL ? end + 1 : NULL;
  }
}

static void load_from_environment(void) {
  int expected = 0;
  if (!atomic_compare_exchange_strong(&loaded, &expected, 1)) return;
  set_markers(getenv("KORVALIN_FREED_MARKERS"));
  const char* report = getenv("KORVALIN_FREED_REPORT");
  if (report != NULL && strlen(report) < sizeof report_path) strcpy(report_path, report);
  with_stack = getenv("KORVALIN_FREED_STACK") != NULL;
  always_move = getenv("KORVALIN_FREED_MOVE") != NULL;
  const char* ignore = getenv("KORVALIN_FREED_IGNORE");
  if (ignore != NULL && strlen(ignore) < sizeof ignored) strcpy(ignored, ignore);
}

static void put_number(char** out, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *(*out)++ = digits[--n];
}

static void report(const char* how, int marker, size_t size, size_t offset) {
  char line[kMaxMarker + 128];
  char* out = line;
  const char* prefix = "freed block holds marker \"";
  memcpy(out, prefix, strlen(prefix));
  out += strlen(prefix);
  for (size_t i = 0; i < marker_sizes[marker]; ++i) {
    const unsigned char c = (unsigned char)markers[marker][i];
    *out++ = c >= 0x20 && c < 0x7f ? (char)c : '.';
  }
  memcpy(out, "\" (", 3);
  out += 3;
  memcpy(out, how, strlen(how));
  out += strlen(how);
  memcpy(out, ", block of ", 11);
  out += 11;
  put_number(&out, size);
  memcpy(out, " bytes, at ", 11);
  out += 11;
  put_number(&out, offset);
  memcpy(out, ")\n", 2);
  out += 2;
  int fd = 2;
  if (report_path[0] != '\0') fd = open(report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!write(fd, line, (size_t)(out - line));
    if (with_stack) {
      void* frames[32];
      backtrace_symbols_fd(frames, backtrace(frames, 32), fd);
    }
    if (fd != 2) close(fd);
  }
  atomic_fetch_add(&hits, 1);
}

/* Scan reports the first marker found in |size| bytes at |p|; true when one was. */
static int scan(const char* how, const unsigned char* p, size_t size, size_t block) {
  int found = 0;
  for (int m = 0; m < marker_count; ++m) {
    const void* at = memmem(p, size, markers[m], marker_sizes[m]);
    if (at != NULL) {
      report(how, m, block, (size_t)((const unsigned char*)at - p));
      found = 1;
    }
  }
  return found;
}

static int holds_marker(const unsigned char* p, size_t size) {
  for (int m = 0; m < marker_count; ++m) {
    if (memmem(p, size, markers[m], marker_sizes[m]) != NULL) return 1;
  }
  return 0;
}

/* glibc keeps a chunk's size word just before the user's bytes; bit 1 marks a mapped chunk. */
static int is_mapped(const void* p) { return (((const size_t*)p)[-1] & 2u) != 0; }

void free(void* p) {
  if (p != NULL) {
    load_from_environment();
    const size_t held = malloc_usable_size(p);
    if (marker_count > 0 && holds_marker(p, held)) {
      if (counted()) {
        scan("free", p, held, held);
      } else {
        memset(p, 0, held);
      }
    }
  }
  __libc_free(p);
}

void* realloc(void* p, size_t n) {
  if (p == NULL) return __libc_realloc(p, n);
  load_from_environment();
  if (marker_count == 0) return __libc_realloc(p, n);
  const size_t held = malloc_usable_size(p);
  const int count = holds_marker(p, held) && counted();
  /* Bytes past the new size are given back whatever realloc does. */
  if (n < held && holds_marker((const unsigned char*)p + n, held - n)) {
    if (count) {
      scan("realloc, the part given back", (const unsigned char*)p + n, held - n, held);
    } else {
      memset((unsigned char*)p + n, 0, held - n);
    }
  }
  if (n == 0) return __libc_realloc(p, n);
  const int mapped = is_mapped(p);
  const int kept = count && holds_marker(p, n < held ? n : held);
  if (always_move && holds_marker(p, held)) {
    void* moved = __libc_malloc(n);
    if (moved == NULL) return NULL;
    memcpy(moved, p, n < held ? n : held);
    if (kept) {
      for (int m = 0; m < marker_count; ++m) {
        if (memmem(p, n < held ? n : held, markers[m], marker_sizes[m]) != NULL) {
          report("realloc, the block left behind", m, held, 0);
        }
      }
    }
    memset(p, 0, held);
    __libc_free(p);
    return moved;
  }
  void* q = __libc_realloc(p, n);
  /* A heap block that moved was copied and its old bytes freed; a mapped one moves its pages. */
  if (q != NULL && q != p && kept && !mapped) {
    for (int m = 0; m < marker_count; ++m) {
      if (memmem(q, n < held ? n : held, markers[m], marker_sizes[m]) != NULL) {
        report("realloc, the block left behind", m, held, 0);
      }
    }
  }
  return q;
}

/* For a test inside the scanned process: markers as KORVALIN_FREED_MARKERS gives them (null: none),
 * counting only the frees of the library whose file name holds |library| (null: any); returns
 * the count of hits so far, which it resets to 0. */
long korvalin_scanner_watch(const char* marker_text, const char* library) {
  atomic_store(&loaded, 1);
  only[0] = '\0';
  if (library != NULL && strlen(library) < sizeof only) strcpy(only, library);
  set_markers(marker_text);
  return atomic_exchange(&hits, 0);
}
