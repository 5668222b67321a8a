// Throughput and peak memory of the message drivers, against one pad-cipher layer of the same bytes.
//
// Counters of each benchmark:
//   bytes_per_second  message bytes per second
//   vs_cipher         mean time of one driver call / mean time of one PadCipher::Encrypt of the
//                     same number of bytes, measured in the same run (aim: at most 4)
//   peak_x            resident memory the call added at its peak / message size (aim: below 8).
//                     Read from the kernel's high-water mark (VmHWM after resetting it, minus VmRSS
//                     before the call), with freed heap memory handed back first so that the call
//                     cannot hide in pages the process already holds. Absent where /proc is not.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/envelope.h"
#include "engine/key_file.h"
#include "engine/key_format.h"
#include "engine/message.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "platform/path.h"
#include "platform/file_io.h"
#include "tools/key_maker.h"

namespace {

using namespace korvalin;
using Clock = std::chrono::steady_clock;

constexpr int32_t kKeyBytes = 32 << 20;
constexpr char kUser[] = "Bench";

// Keys holds a key folder with a master and a user key of the current year, removed at exit.
struct Keys {
  Keys() {
    uint8_t suffix[8];
    platform::RandomBytes(suffix, sizeof suffix);
    char name[40];
    std::snprintf(name, sizeof name, "korvalin-bench-%02x%02x%02x%02x", suffix[0], suffix[1],
                  suffix[2], suffix[3]);
    root = (std::filesystem::temp_directory_path() / name).string();
    folder = root + platform::kPathSeparatorText;
    tools::KeySpec wanted;
    wanted.keyLength = kKeyBytes;
    wanted.name = kMasterKeyName;
    master = tools::MakeKey(folder, wanted);
    wanted.name = kUser;
    user = tools::MakeKey(folder, wanted);
  }
  ~Keys() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string root, folder, master, user;
};

Keys& TheKeys() {
  static Keys keys;
  return keys;
}

// A message of |size| bytes: lines of 70 letters (some accented) ending in CR LF.
std::string Message(size_t size) {
  static const char kLine[] = "Compte rendu de consultation, tension arterielle normale, \xE9t\xE9 \xE0 ";
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    text.append(kLine, sizeof kLine - 1);
    text.append("\r\n");
  }
  text.resize(size);
  return text;
}

// Seconds of one call of |op|, the mean of |runs| calls.
double MeanSeconds(const std::function<void()>& op, int runs) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) op();
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

double CipherSeconds(const std::string& message, int runs) {
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  PadCipher cipher;
  (void)cipher.Init(&envelope);
  KeyFile key;
  (void)key.Init(&envelope);
  if (key.SetPath({TheKeys().master}) != kStatusOk) return 0;
  return MeanSeconds(
      [&] {
        EnvelopeBuffer block(&envelope);
        (void)tools::RewindKey(TheKeys().master);  // more runs than the key holds
        const Status status = cipher.Encrypt(reinterpret_cast<const uint8_t*>(message.data()),
                                             message.size(), block.out_data(), block.out_size(),
                                             &key);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(block.data());
      },
      runs);
}

long ProcKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  }
  return -1;
}

// PeakBytes is the resident memory |op| adds at its peak, or -1 when it cannot be read.
double PeakBytes(const std::function<void()>& op) {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";
  reset.close();
  if (!reset) return -1;
  const long before = ProcKiB("VmRSS:");
  op();
  const long peak = ProcKiB("VmHWM:");
  if (before < 0 || peak < 0) return -1;
  return static_cast<double>(peak - before) * 1024.0;
}

void Report(benchmark::State& state, size_t size, double pipelineSeconds, double cipherSeconds,
            double peak) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  if (cipherSeconds > 0) state.counters["vs_cipher"] = pipelineSeconds / cipherSeconds;
  if (peak >= 0) state.counters["peak_x"] = peak / static_cast<double>(size);
}

void Encrypt(const std::string& message, char** out) {
  // More runs than the keys hold: each starts again at their first byte.
  (void)tools::RewindKey(TheKeys().master);
  (void)tools::RewindKey(TheKeys().user);
  if (EncryptMessage(message.c_str(), out, kUser, TheKeys().folder.c_str(), "dr.martin@example.org",
                     "", "", "") != kStatusOk) {
    *out = nullptr;
  }
}

void BM_EncryptMessage(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string message = Message(size);
  bool failed = false;
  const auto once = [&] {
    char* out = nullptr;
    Encrypt(message, &out);
    failed = failed || out == nullptr;
    ReleaseMessageText(&out);
  };
  const double peak = PeakBytes(once);
  const int calibration = size > (4u << 20) ? 3 : 10;
  const double cipher = CipherSeconds(message, calibration);
  const auto start = Clock::now();
  for (auto _ : state) once();
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) state.SkipWithError("EncryptMessage failed");
  Report(state, size, total / static_cast<double>(state.iterations()), cipher, peak);
}

void BM_DecryptMessage(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string message = Message(size);
  char* sealed = nullptr;
  Encrypt(message, &sealed);
  if (sealed == nullptr) {
    state.SkipWithError("EncryptMessage failed");
    return;
  }
  bool failed = false;
  const auto once = [&] {
    char* body = nullptr;
    char* tail = nullptr;
    failed = failed || DecryptMessage(sealed, &body, TheKeys().folder.c_str(), &tail) != kStatusOk;
    ReleaseMessageText(&body);
    ReleaseMessageText(&tail);
  };
  const double peak = PeakBytes(once);
  const int calibration = size > (4u << 20) ? 3 : 10;
  const double cipher = CipherSeconds(message, calibration);
  const auto start = Clock::now();
  for (auto _ : state) once();
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  ReleaseMessageText(&sealed);
  if (failed) state.SkipWithError("DecryptMessage failed");
  Report(state, size, total / static_cast<double>(state.iterations()), cipher, peak);
}

void BM_PadCipherEncrypt(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string message = Message(size);
  for (auto _ : state) benchmark::DoNotOptimize(CipherSeconds(message, 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

BENCHMARK(BM_PadCipherEncrypt)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptMessage)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptMessage)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

KORVALIN_BENCHMARK_MAIN();
