// Shared pieces of the fuzz targets: a scratch root that holds every folder a target writes
// into, the check that nothing was written outside those folders, and the key folder that the
// decryption targets read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "tools/key_maker.h"

namespace korvalin::fuzzing {

namespace fs = std::filesystem;

// ScratchRoot is one folder per process, on a memory file system where there is one, removed
// at exit. Its path ends with a separator.
inline const std::string& ScratchRoot() {
  static const std::string root = [] {
    std::error_code ec;
    fs::path base = fs::exists("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "korvalin-fuzz-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    std::string made(buffer.data());
    static const std::string removeAtExit = made;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(removeAtExit, ignored);
    });
    return made + "/";
  }();
  return root;
}

// Die reports a broken invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::abort();
}

// LooksTemporary tells whether |name| is one of the files that this process's writers make
// beside a destination (name + ".~" + the process number in hexadecimal + "-" + a counter),
// which must never stay. Candidates are compared by a hash, so that the fuzzer's comparison
// tracing cannot hand the mark to an input that names its own file that way.
inline uint64_t NameHash(const char* bytes, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(bytes[i])) * 1099511628211ull;
  return h;
}

inline bool LooksTemporary(const std::string& name) {
  char mark[32];
  const int n = std::snprintf(mark, sizeof mark, ".~%lx-", static_cast<unsigned long>(getpid()));
  const size_t length = static_cast<size_t>(n);
  const uint64_t wanted = NameHash(mark, length);
  for (size_t i = 0; i + length <= name.size(); ++i) {
    if (NameHash(name.data() + i, length) == wanted) return true;
  }
  return false;
}

// Jail is a set of output folders deep inside the scratch root, so that a name climbing out of
// any of them by up to four levels still lands inside the jail, where CheckAndEmpty sees it.
class Jail {
 public:
  explicit Jail(std::vector<std::string> names) {
    root_ = ScratchRoot() + "jail/";
    base_ = root_ + "a/b/c/";
    for (const std::string& name : names) folders_.push_back(base_ + name + "/");
  }

  // Prepare makes every output folder, empty.
  void Prepare() const {
    for (const std::string& folder : folders_) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) Die("cannot make " + folder);
    }
  }

  const std::string& folder(size_t i) const { return folders_[i]; }

  // CheckAndEmpty aborts when the jail holds anything but the output folders, their parents and
  // regular files directly inside an output folder; then it empties the output folders.
  void CheckAndEmpty() const {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path& p = it->path();
      const std::string path = p.string();
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        bool known = false;
        for (const std::string& folder : folders_) {
          if (folder.compare(0, path.size() + 1, path + "/") == 0) known = true;
        }
        if (!known) Die("unexpected folder " + path);
        continue;
      }
      const std::string parent = p.parent_path().string() + "/";
      bool inside = false;
      for (const std::string& folder : folders_) {
        if (parent == folder) inside = true;
      }
      if (!inside || !it->is_regular_file(ec) || it->is_symlink(ec)) {
        Die("written outside the output folders: " + path);
      }
      if (LooksTemporary(p.filename().string())) Die("a temporary file left behind: " + path);
    }
    if (ec) Die("cannot walk the jail: " + ec.message());
    for (const std::string& folder : folders_) {
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        fs::remove(it->path(), ignored);
      }
    }
  }

 private:
  std::string root_;
  std::string base_;
  std::vector<std::string> folders_;
};

// The keys of the fuzz key folder: Master and two users for a span of years around now, with
// material that depends on the name only, so that blocks made in one year still decrypt later.
inline constexpr const char* kFuzzKeyNames[] = {"Master", "dupont", "martin"};
inline constexpr int32_t kFuzzKeyLength = 4096;
inline constexpr int32_t kFuzzFirstYear = 2020;
inline constexpr int32_t kFuzzLastYear = 2040;

inline std::vector<uint8_t> FuzzKeyMaterial(const std::string& name) {
  std::vector<uint8_t> material(kFuzzKeyLength);
  uint32_t x = 2166136261u;
  for (char c : name) x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
  for (uint8_t& b : material) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 11);
  }
  return material;
}

// MakeFuzzKeys writes the key files into folder/Clefs; false on failure.
inline bool MakeFuzzKeys(const std::string& folder) {
  for (const char* name : kFuzzKeyNames) {
    for (int32_t year = kFuzzFirstYear; year <= kFuzzLastYear; ++year) {
      tools::KeySpec wanted{.name = name, .year = year, .keyLength = kFuzzKeyLength};
      wanted.material = FuzzKeyMaterial(name);
      if (tools::MakeKey(folder, wanted).empty()) return false;
    }
  }
  return true;
}

// FuzzKeyFolder is the process's key folder (ends with a separator), made on first use. The
// decryption targets only read it.
inline const std::string& FuzzKeyFolder() {
  static const std::string folder = [] {
    std::string made = ScratchRoot() + "keys/";
    if (!MakeFuzzKeys(made)) Die("cannot make the key folder");
    return made;
  }();
  return folder;
}

}  // namespace korvalin::fuzzing
