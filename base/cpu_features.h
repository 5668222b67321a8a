// The optional instruction sets of the processor the program runs on, asked of the processor once
// and shared by every vector loop: the armour's, the byte kernels' and SHA-1's. The 32-bit DLL is
// built for the i686 baseline, so even SSE2 is a question at run time there.
#pragma once

namespace korvalin {

// CpuFeatures says which instruction sets may be used. Each flag is set only when the processor
// has the set and, for AVX2, the system saves the wider registers across task switches; on a
// processor that is not x86 every flag is false.
struct CpuFeatures {
  bool sse2 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool avx2 = false;
  bool sha = false;  // the SHA-1 and SHA-256 instructions
};

// ProcessorFeatures gives the features of this processor; the first call asks the processor, and
// every call from any thread gives the same answer.
const CpuFeatures& ProcessorFeatures();

inline bool CpuHasSse2() { return ProcessorFeatures().sse2; }
inline bool CpuHasSsse3() { return ProcessorFeatures().ssse3; }
inline bool CpuHasSse41() { return ProcessorFeatures().sse41; }
inline bool CpuHasAvx2() { return ProcessorFeatures().avx2; }
inline bool CpuHasSha() { return ProcessorFeatures().sha; }

}  // namespace korvalin
