// SHA-1 (FIPS 180-1): one routine with start, add-bytes and finish steps, shared by the digest
// methods and the card signer.
//
// Whole 64-byte blocks go through one of two compression functions: the CPU's SHA instructions
// (x86 with SHA, SSE4.1 and SSSE3, detected at run time) or portable C++. Both give the same
// digests; Sha1Start picks the fastest one available.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin {

inline constexpr size_t kSha1DigestSize = 20;
inline constexpr size_t kSha1BlockSize = 64;

enum class Sha1Path {
  kPortable,
  kCpuInstructions,
};

// Sha1PathAvailable tells whether |path| can run on this machine (kPortable always can).
bool Sha1PathAvailable(Sha1Path path);

// Sha1BlockFunction compresses |blocks| whole 64-byte blocks into |state|.
using Sha1BlockFunction = void (*)(uint32_t state[5], const uint8_t* data, size_t blocks);

struct Sha1Context {
  uint32_t state[5] = {};
  uint64_t length = 0;                // bytes added so far
  uint8_t buffer[kSha1BlockSize] = {};
  size_t buffered = 0;                // bytes waiting in |buffer|
  Sha1BlockFunction compress = nullptr;
};

// Sha1Start begins a new digest with the fastest available path.
void Sha1Start(Sha1Context* context);
// Sha1StartWithPath begins a new digest with |path|; an unavailable path falls back to kPortable.
void Sha1StartWithPath(Sha1Context* context, Sha1Path path);
// Sha1Add adds |n| bytes. REQUIRES: a started context.
void Sha1Add(Sha1Context* context, const uint8_t* data, size_t n);
// Sha1Finish writes the 20-byte digest; the context must be started again before reuse.
void Sha1Finish(Sha1Context* context, uint8_t digest[kSha1DigestSize]);

// Sha1Digest is start, add and finish in one call.
void Sha1Digest(const uint8_t* data, size_t n, uint8_t digest[kSha1DigestSize]);

}  // namespace korvalin
