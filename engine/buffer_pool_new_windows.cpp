// The array forms of operator new and delete for korvalin.dll: every new[] of the DLL is a block of
// BufferPool::NewBlock, and every delete[] gives it back through ReleaseBlock, which wipes it.
//
// The heap of the DLL's C library gives each block of a megabyte or more back to the system when
// it is freed, so that a call that decodes an 8 MiB attachment into a new[] area faults in every
// page of it afresh, every call (some 3 ms of RBDEMIMER's 15 under Wine). Through the pool such a
// block keeps its pages for the next call, as glibc's heap keeps them on Linux; smaller blocks
// come from the C heap as before. Every block is wiped whole when it is deleted, so nothing of a
// mail or a message outlives the call in a pooled block.
//
// Linked into the DLL only, where these definitions replace the C++ library's for every new[] and
// delete[] inside it (ours and the static C++ library's alike); the forms with an alignment keep
// the library's definitions, which pair with each other.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "engine/buffer_pool.h"

// The DLL is built without exceptions: where the library's form would throw bad_alloc, which
// nothing could catch, the process ends as it then would. Our own code allocates with nothrow.
void* operator new[](std::size_t size) {
  void* block = korvalin::BufferPool::NewBlock(size == 0 ? 1 : size);
  if (block == nullptr) std::abort();
  return block;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return korvalin::BufferPool::NewBlock(size == 0 ? 1 : size);
}

void operator delete[](void* block) noexcept { korvalin::BufferPool::ReleaseBlock(block); }

void operator delete[](void* block, std::size_t) noexcept { korvalin::BufferPool::ReleaseBlock(block); }

void operator delete[](void* block, const std::nothrow_t&) noexcept { korvalin::BufferPool::ReleaseBlock(block); }
