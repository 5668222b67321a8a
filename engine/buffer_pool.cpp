#include "engine/buffer_pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/large_buffer.h"
#include "platform/secure_memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVALIN_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVALIN_POOL_ASAN 1
#endif
#if defined(KORVALIN_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace korvalin {

namespace {

struct Slot {
  void* block = nullptr;
  size_t capacity = 0;
};

// A pool operation scans a handful of slots: a spin lock costs less than any system lock, and
// it needs no thread library on either system.
std::atomic_flag gLock = ATOMIC_FLAG_INIT;
Slot gSlots[BufferPool::kSlots];
size_t gHeld = 0;

class PoolLock {
 public:
  PoolLock() {
    while (gLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~PoolLock() { gLock.clear(std::memory_order_release); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;
};

// While a block waits in the pool, the address sanitizer treats it as freed: a use of a buffer
// after its Free is still reported.
void Poison(void* block, size_t capacity) {
#if defined(KORVALIN_POOL_ASAN)
  ASAN_POISON_MEMORY_REGION(block, capacity);
#else
  (void)block;
  (void)capacity;
#endif
}

void Unpoison(void* block, size_t capacity) {
#if defined(KORVALIN_POOL_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(block, capacity);
#else
  (void)block;
  (void)capacity;
#endif
}

}  // namespace

void* BufferPool::Take(size_t size, size_t* capacity) {
  if (size < kMinBlock) return nullptr;
  void* block = nullptr;
  {
    PoolLock lock;
    // The smallest block that holds |size| and is at most twice as large.
    size_t best = kSlots;
    for (size_t i = 0; i < kSlots; ++i) {
      const Slot& s = gSlots[i];
      if (s.block == nullptr || s.capacity < size || s.capacity / 2 > size) continue;
      if (best == kSlots || s.capacity < gSlots[best].capacity) best = i;
    }
    if (best == kSlots) return nullptr;
    block = gSlots[best].block;
    *capacity = gSlots[best].capacity;
    gHeld -= gSlots[best].capacity;
    gSlots[best] = Slot{};
  }
  Unpoison(block, size);
  return block;
}

void BufferPool::Give(void* block, size_t capacity) {
  if (block == nullptr) return;
  if (capacity >= kMinBlock && capacity <= kMaxHeld) {
    Poison(block, capacity);
    PoolLock lock;
    for (Slot& s : gSlots) {
      if (s.block != nullptr || gHeld + capacity > kMaxHeld) continue;
      s.block = block;
      s.capacity = capacity;
      gHeld += capacity;
      return;
    }
  }
  Unpoison(block, capacity);
  std::free(block);
}

namespace {

// NewBlock keeps the size of the bytes handed out and of the block in front of them.
constexpr size_t kBlockPrefix = 16;
static_assert(2 * sizeof(size_t) <= kBlockPrefix);

}  // namespace

void* BufferPool::NewBlock(size_t size) {
  if (size == 0 || size > SIZE_MAX - kBlockPrefix) return nullptr;
  size_t capacity = 0;
  void* raw = Take(size + kBlockPrefix, &capacity);
  if (raw == nullptr) {
    raw = std::malloc(size + kBlockPrefix);
    if (raw == nullptr) return nullptr;
    capacity = size + kBlockPrefix;
    platform::AdviseLargeBuffer(raw, capacity);
  }
  std::memcpy(raw, &size, sizeof size);
  std::memcpy(static_cast<uint8_t*>(raw) + sizeof size, &capacity, sizeof capacity);
  return static_cast<uint8_t*>(raw) + kBlockPrefix;
}

void BufferPool::ReleaseBlock(void* data) {
  if (data == nullptr) return;
  uint8_t* raw = static_cast<uint8_t*>(data) - kBlockPrefix;
  size_t size;
  size_t capacity;
  std::memcpy(&size, raw, sizeof size);
  std::memcpy(&capacity, raw + sizeof size, sizeof capacity);
  platform::WipeForRelease(raw, size + kBlockPrefix);
  if (capacity >= kMinBlock) {
    Give(raw, capacity);
  } else {
    std::free(raw);
  }
}

size_t BufferPool::Held() {
  PoolLock lock;
  return gHeld;
}

}  // namespace korvalin
