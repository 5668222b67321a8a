// Memory that holds secrets (key material, PINs, decrypted or plain message texts): a wipe the
// compiler cannot drop, locking pages out of swap, a process that leaves no core dump, and
// containers that wipe what they held before their memory is given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace korvalin::platform {

// SecureWipe sets |size| bytes at |data| to zero; the stores are kept even when the memory is
// never read again (explicit_bzero, SecureZeroMemory). Null or 0 bytes do nothing.
void SecureWipe(void* data, size_t size) noexcept;

// WipeForRelease is SecureWipe for a buffer about to be given back. The pages of a large buffer
// that it never touched hold nothing and are skipped (Linux: mincore), so that the wipe brings
// in no memory the buffer did not use: a buffer sized for the most a result could be costs only
// what the result used. Pages the system moved out to swap are skipped alike; their copy there
// is the system's.
void WipeForRelease(void* data, size_t size) noexcept;

// FreeWiped wipes the whole of a block from malloc (all it holds, whatever was written) and
// frees it; null does nothing. For buffers of the C heap whose size the caller does not keep.
void FreeWiped(void* block) noexcept;

// LockMemory asks that the pages of |size| bytes at |data| stay in memory, never written to swap
// (mlock, VirtualLock), while key pieces are in use; UnlockMemory undoes it. Best effort: a
// system or a limit that refuses is not an error, and nothing is reported.
void LockMemory(void* data, size_t size) noexcept;
void UnlockMemory(void* data, size_t size) noexcept;

// MakeProcessUndumpable keeps the process from leaving a core dump or being read by another
// process of the same user through ptrace or /proc (Linux: PR_SET_DUMPABLE 0 and a core limit of
// 0). On Windows it stops the system's fault dialog, the way an unattended crash would wait with
// the process's memory; Windows Error Reporting remains the system's to configure. Best effort.
void MakeProcessUndumpable() noexcept;

// SecretAllocator is std::allocator that wipes a buffer before giving it back, so that a
// container growing, shrinking or going leaves none of its bytes in freed memory.
template <class T>
struct SecretAllocator {
  using value_type = T;
  SecretAllocator() noexcept = default;
  template <class U>
  SecretAllocator(const SecretAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    WipeForRelease(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const SecretAllocator<U>&) const noexcept { return true; }
};

// Containers for secret bytes and text.
using SecretBytes = std::vector<uint8_t, SecretAllocator<uint8_t>>;
using SecretString = std::basic_string<char, std::char_traits<char>, SecretAllocator<char>>;

// WipeOnExit wipes a fixed region (a buffer on the stack) when the scope ends, on every path out
// of it.
class WipeOnExit {
 public:
  WipeOnExit(void* data, size_t size) noexcept : data_(data), size_(size) {}
  ~WipeOnExit() { SecureWipe(data_, size_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* data_;
  size_t size_;
};

// LockedPiece is WipeOnExit for a piece of key material: its pages are also locked in memory
// (LockMemory) while the scope uses them.
class LockedPiece {
 public:
  LockedPiece(void* data, size_t size) noexcept : data_(data), size_(size) {
    LockMemory(data_, size_);
  }
  ~LockedPiece() {
    SecureWipe(data_, size_);
    UnlockMemory(data_, size_);
  }
  LockedPiece(const LockedPiece&) = delete;
  LockedPiece& operator=(const LockedPiece&) = delete;

 private:
  void* data_;
  size_t size_;
};

// SecretArray owns |size| bytes from new[] that hold a secret: wiped (WipeForRelease) before
// they are given back, by Reset or when the array goes. With |locked|, its pages are also kept
// out of swap (LockMemory) while it holds them.
class SecretArray {
 public:
  SecretArray() = default;
  ~SecretArray() { Reset(); }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;

  // Allocate gives the array |size| fresh bytes (what it held is wiped first); false when the
  // memory cannot be had.
  [[nodiscard]] bool Allocate(size_t size, bool locked = false) {
    Reset();
    data_ = new (std::nothrow) uint8_t[size];
    if (data_ == nullptr) return false;
    size_ = size;
    locked_ = locked;
    if (locked_) LockMemory(data_, size_);
    return true;
  }
  void Reset() noexcept {
    if (data_ == nullptr) return;
    WipeForRelease(data_, size_);
    if (locked_) UnlockMemory(data_, size_);
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
  }
  uint8_t* get() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool locked_ = false;
};

// WipeContainer wipes what a standard string or vector holds (its whole capacity), then empties it:
// for a container that cannot take SecretAllocator (an interface that wants std::string), before
// it goes. Only its last buffer is wiped: it must have been sized before it was filled.
template <class Container>
void WipeContainer(Container* c) noexcept {
  if (c->capacity() != 0) SecureWipe(c->data(), c->capacity() * sizeof(*c->data()));
  c->clear();
}

// WipedOnExit runs WipeContainer on a container when the scope ends, on every path out of it.
template <class Container>
class WipedOnExit {
 public:
  explicit WipedOnExit(Container* c) noexcept : c_(c) {}
  ~WipedOnExit() { WipeContainer(c_); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  Container* c_;
};

}  // namespace korvalin::platform
