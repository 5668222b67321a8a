#include "base/cpu_features.h"

#include <gtest/gtest.h>

namespace korvalin {
namespace {

#if defined(__x86_64__) || defined(__i386__)

// Our own reading of CPUID and XCR0 against the compiler runtime's, which reads them on its own:
// AVX2 counts in both only when the system saves the YMM registers.
TEST(CpuFeatures, AgreeWithTheCompilerRuntime) {
  __builtin_cpu_init();
  const CpuFeatures& f = ProcessorFeatures();
  struct Case {
    const char* name;
    bool ours;
    bool runtime;
  } const cases[] = {
      {"sse2", f.sse2, __builtin_cpu_supports("sse2") != 0},
      {"ssse3", f.ssse3, __builtin_cpu_supports("ssse3") != 0},
      {"sse4.1", f.sse41, __builtin_cpu_supports("sse4.1") != 0},
      {"avx2", f.avx2, __builtin_cpu_supports("avx2") != 0},
#if !defined(__clang__)  // clang-14's runtime has no "sha"
      {"sha", f.sha, __builtin_cpu_supports("sha") != 0},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ours, c.runtime);
  }
}

#if defined(__x86_64__)
// Every x86-64 processor has SSE2: a reading that misses it has read the wrong register.
TEST(CpuFeatures, X86_64AlwaysHasSse2) { EXPECT_TRUE(CpuHasSse2()); }
#endif

#else

TEST(CpuFeatures, NoneOffAnX86) {
  const CpuFeatures& f = ProcessorFeatures();
  EXPECT_FALSE(f.sse2 || f.ssse3 || f.sse41 || f.avx2 || f.sha);
}

#endif

// The accessors read the one shared answer.
TEST(CpuFeatures, AccessorsReadTheSharedAnswer) {
  const CpuFeatures& f = ProcessorFeatures();
  EXPECT_EQ(&f, &ProcessorFeatures());
  EXPECT_EQ(CpuHasSse2(), f.sse2);
  EXPECT_EQ(CpuHasSsse3(), f.ssse3);
  EXPECT_EQ(CpuHasSse41(), f.sse41);
  EXPECT_EQ(CpuHasAvx2(), f.avx2);
  EXPECT_EQ(CpuHasSha(), f.sha);
}

}  // namespace
}  // namespace korvalin
