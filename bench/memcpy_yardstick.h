// The yardstick of every inner-loop benchmark: memcpy of the same buffer, measured in the same
// run, reported as the counter memcpy_bytes_per_second beside the benchmark's bytes_per_second.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace korvalin::bench {

// MemcpyBytesPerSecond is the best of five copies of |n| bytes from |data| into a buffer that
// has been written once already (so that page faults are not counted).
inline double MemcpyBytesPerSecond(const void* data, size_t n) {
  std::vector<unsigned char> copy(n, 1);
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), data, n);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return static_cast<double>(n) / best;
}

inline void ReportBesideMemcpy(benchmark::State& state, const void* data, size_t n) {
  state.counters["memcpy_bytes_per_second"] = MemcpyBytesPerSecond(data, n);
}

}  // namespace korvalin::bench
