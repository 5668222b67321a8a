// BufferPool keeps the envelope's large buffers for the process once they are freed, so that the
// next call of the same size reuses memory whose pages are already in place instead of asking
// the system for fresh ones (the 32-bit allocators give large blocks back on free, and every
// call would fault all their pages in again).
//
// Only blocks the caller has wiped whole go into the pool: a pooled block holds zeros over all
// its capacity, and no text or key byte outlives the call that used it. The pool holds at most
// kSlots blocks and kMaxHeld bytes; what does not fit goes back to the system. Safe to use from
// several threads at once.
#pragma once

#include <cstddef>

namespace korvalin {

class BufferPool {
 public:
  // Blocks below this size go straight to malloc and free.
  static constexpr size_t kMinBlock = size_t{1} << 20;
  static constexpr size_t kSlots = 8;
  static constexpr size_t kMaxHeld = size_t{192} << 20;

  // Take gives a pooled block of at least |size| bytes and sets *capacity to its size, or null
  // when none fits (the caller then allocates). A block much larger than |size| is not handed
  // out, so that a small call does not pin a large block. Only the first |size| bytes are for
  // use: the sanitizer build reports a use of the rest.
  static void* Take(size_t size, size_t* capacity);

  // Give offers a block of |capacity| bytes from malloc, wiped whole. It keeps it, or frees it
  // when the pool is full or the block too large to keep.
  static void Give(void* block, size_t capacity);

  // NewBlock gives |size| bytes (not filled) from the pool or the C heap, null when memory is
  // short or |size| is 0; ReleaseBlock wipes those bytes and gives the block back (null does
  // nothing). For the texts the engine hands out beyond its envelope.
  static void* NewBlock(size_t size);
  static void ReleaseBlock(void* data);

  // Held is the number of bytes the pool keeps (for tests).
  static size_t Held();
};

}  // namespace korvalin
