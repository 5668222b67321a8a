// The benchmarks' main: Google Benchmark's own, except that an argument it does not know is a
// usage error, as in every program of the project: the usage on stderr, exit status 2.
#pragma once

#include <cstdio>

#include <benchmark/benchmark.h>

#define KORVALIN_BENCHMARK_MAIN()                                                             \
  int main(int argc, char** argv) {                                                         \
    ::benchmark::Initialize(&argc, argv);                                                   \
    if (argc > 1) {                                                                         \
      std::fprintf(stderr, "%s: unknown argument: %s\n", argv[0], argv[1]);                 \
      std::fprintf(stderr, "Usage: %s [--benchmark_... options]; %s --help lists them\n",    \
                   argv[0], argv[0]);                                                       \
      return 2;                                                                             \
    }                                                                                       \
    ::benchmark::RunSpecifiedBenchmarks();                                                  \
    ::benchmark::Shutdown();                                                                \
    return 0;                                                                               \
  }
