#include "base/cpu_features.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KORVALIN_CPU_X86 1
#endif

namespace korvalin {
namespace {

#if defined(KORVALIN_CPU_X86)

// Bits of CPUID leaf 1 (ECX, EDX) and leaf 7 sub-leaf 0 (EBX).
constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf1EcxSsse3 = 1u << 9;
constexpr uint32_t kLeaf1EcxSse41 = 1u << 19;
constexpr uint32_t kLeaf1EcxOsXsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxSha = 1u << 29;
// XCR0: the system saves the SSE (XMM) and AVX (upper YMM) states.
constexpr uint64_t kXcr0SseAndAvx = 0x6;

// XGETBV is read with its opcode, so that no function needs the XSAVE target and the assembler of
// the oldest supported toolchain takes it. REQUIRES: the processor reports OSXSAVE.
uint64_t ReadXcr0() {
  uint32_t low = 0, high = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

// Read from CPUID itself rather than the compiler runtime's table: not every compiler's
// __builtin_cpu_supports knows "sha", and one reading serves every flag alike.
CpuFeatures Ask() {
  CpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return f;
  f.sse2 = (edx & kLeaf1EdxSse2) != 0;
  f.ssse3 = (ecx & kLeaf1EcxSsse3) != 0;
  f.sse41 = (ecx & kLeaf1EcxSse41) != 0;
  const bool avxSaved = (ecx & kLeaf1EcxOsXsave) != 0 && (ecx & kLeaf1EcxAvx) != 0 &&
                        (ReadXcr0() & kXcr0SseAndAvx) == kXcr0SseAndAvx;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return f;
  f.avx2 = avxSaved && (ebx & kLeaf7EbxAvx2) != 0;
  f.sha = (ebx & kLeaf7EbxSha) != 0;
  return f;
}

#else

CpuFeatures Ask() { return CpuFeatures{}; }

#endif

}  // namespace

const CpuFeatures& ProcessorFeatures() {
  static const CpuFeatures features = Ask();
  return features;
}

}  // namespace korvalin
