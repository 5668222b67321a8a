// strlen and memchr as korvalin.dll has them (platform/c_string_windows.cpp, linked into this
// program as into the DLL): the C library's answers at every start and end within a block, and
// nothing read past a text that ends where its memory does.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/windows/check.h"

namespace {

// memchr's answer, a byte at a time.
const void* ByteFind(const void* bytes, int value, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == static_cast<unsigned char>(value)) return p + i;
  }
  return nullptr;
}

// Calls through volatile pointers, so that the compiler answers nothing itself.
size_t (*volatile gStrlen)(const char*) = &strlen;
const void* (*volatile gMemchr)(const void*, int, size_t) = [](const void* b, int v, size_t n) -> const void* {
  return memchr(b, v, n);
};

}  // namespace

KORVALIN_SCENARIO("c library: strlen and memchr agree with a byte loop at every offset and length") {
  alignas(64) char area[512];
  int wrong = 0;
  for (size_t start = 0; start < 64; ++start) {
    for (size_t length = 0; length < 300 && start + length < sizeof area; ++length) {
      std::memset(area, 'x', sizeof area);
      area[start + length] = '\0';
      if (gStrlen(area + start) != length) ++wrong;
      // A byte at |length| within a range of every size around it; 0xE9 as well, so that the
      // value is compared as an unsigned char.
      area[start + length] = static_cast<char>(0xE9);
      for (size_t n : {length, length + 1, length + 17, length + 70}) {
        if (start + n > sizeof area) continue;
        if (gMemchr(area + start, 0xE9, n) != ByteFind(area + start, 0xE9, n)) ++wrong;
        if (gMemchr(area + start, -23, n) != ByteFind(area + start, 0xE9, n)) ++wrong;
        if (gMemchr(area + start, 'y', n) != nullptr) ++wrong;
      }
    }
  }
  CHECK_EQ(wrong, 0);
  // The first of several matches, and the empty range.
  const char twice[] = "abcabcabcabcabcabcabcabcabcabcabc";
  CHECK(gMemchr(twice + 1, 'a', sizeof twice - 1) == twice + 3);
  CHECK(gMemchr(twice, 'a', 0) == nullptr);
  CHECK_EQ(gStrlen(""), size_t{0});
}

KORVALIN_SCENARIO("c library: strlen and memchr read nothing outside the page of their bytes") {
  // One readable page between two that cannot be read.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 3 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  CHECK(pages != nullptr);
  if (pages == nullptr) return;
  DWORD old = 0;
  CHECK(VirtualProtect(pages, page, PAGE_NOACCESS, &old));
  CHECK(VirtualProtect(pages + 2 * page, page, PAGE_NOACCESS, &old));
  char* const begin = pages + page;
  char* const end = begin + page;
  std::memset(begin, 'x', page);
  int wrong = 0;
  for (size_t n = 1; n <= 200; ++n) {
    // Texts and ranges that end with the page: a NUL as its last byte; no match up to its end.
    char* const from = end - n;
    end[-1] = '\0';
    if (gStrlen(from) != n - 1) ++wrong;
    end[-1] = 'x';
    if (gMemchr(from, 'z', n) != nullptr) ++wrong;
    if (gMemchr(from, 'x', n) != from) ++wrong;
    // Ranges that start with the page.
    begin[n - 1] = '\0';
    if (gStrlen(begin) != n - 1) ++wrong;
    if (gMemchr(begin, '\0', n) != begin + n - 1) ++wrong;
    begin[n - 1] = 'x';
    if (gMemchr(begin, 'z', n) != nullptr) ++wrong;
  }
  CHECK_EQ(wrong, 0);
  VirtualFree(pages, 0, MEM_RELEASE);
}
