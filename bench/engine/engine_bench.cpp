// Pad cipher and armour throughput against memcpy of the same bytes, measured in the same run.
//
// Each benchmark reports MBps (its own speed), memcpy_MBps (a copy of the same bytes measured
// right before it), ratio (MBps / memcpy_MBps) and copies (the most bytes the envelope held at
// once, as a multiple of the data size).
//
// The copy is timed the way the rows are: into a buffer the envelope gives and then frees, so
// that it too pays for its result's memory and for the wipe every envelope buffer gets at Free,
// and as the mean over many runs. memcpy_hot_MBps and ratio_hot are the copy into one buffer
// already written, best of five, the yardstick before: it leaves both out.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "tests/support/temp_dir.h"
#include "platform/file_io.h"
#include "tools/key_maker.h"

namespace korvalin {
namespace {

constexpr size_t kDataSize = 20u << 20;
// At 64 MiB the key is a little over three times the 20 MiB of data, so one encryption started at
// its first byte has room to spare. The unbounded number of benchmark iterations is handled by
// rewinding, not by this size.
constexpr int32_t kKeySize = 64 << 20;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// MemcpyMBps copies |data| into a new envelope buffer, freed (and so wiped) after each copy.
double MemcpyMBps(const std::vector<uint8_t>& data) {
  MessageEnvelope env;
  (void)env.Init(0);
  auto once = [&] {
    EnvelopeBuffer copy(&env);
    *copy.out_data() = env.AllocUnfilled(data.size());
    *copy.out_size() = data.size();
    std::memcpy(copy.data(), data.data(), data.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  };
  for (int i = 0; i < 3; ++i) once();  // the pool's block and its pages in place, as for the rows
  constexpr int kRuns = 40;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) once();
  return kRuns * (data.size() / 1e6) / Seconds(std::chrono::steady_clock::now() - t0);
}

double MemcpyHotMBps(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> copy(data.size());
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), data.data(), data.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
  }
  return data.size() / 1e6 / best;
}

std::vector<uint8_t> Data() {
  std::vector<uint8_t> data(kDataSize);
  platform::RandomBytes(data.data(), data.size());
  return data;
}

// Both pad-cipher benchmarks declare this first, so it is destroyed after the KeyFile and the
// cipher that work with its path.
struct KeyFolder {
  testing::TempDir dir;
  std::string path;
  KeyFolder() { path = tools::MakeKey(dir.path(), {.name = "Master", .keyLength = kKeySize}); }
};

// Report runs |op| once per iteration and sets the counters.
template <class Op>
void Report(benchmark::State& state, const std::vector<uint8_t>& data, MessageEnvelope& env, Op op) {
  const double memcpySpeed = MemcpyMBps(data);
  const double memcpyHot = MemcpyHotMBps(data);
  double elapsed = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    op();
    elapsed += Seconds(std::chrono::steady_clock::now() - t0);
  }
  const double speed = state.iterations() * (data.size() / 1e6) / elapsed;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["MBps"] = speed;
  state.counters["memcpy_MBps"] = memcpySpeed;
  state.counters["ratio"] = speed / memcpySpeed;
  state.counters["memcpy_hot_MBps"] = memcpyHot;
  state.counters["ratio_hot"] = speed / memcpyHot;
  state.counters["copies"] = static_cast<double>(env.peak_bytes()) / data.size();
}

void BM_PadCipherEncrypt(benchmark::State& state) {
  KeyFolder keys;
  const std::vector<uint8_t> data = Data();
  MessageEnvelope env;
  (void)env.Init(0);
  PadCipher cipher;
  (void)cipher.Init(&env);
  KeyFile key;
  (void)key.Init(&env);
  (void)key.SetPath({keys.path});
  Report(state, data, env, [&] {
    EnvelopeBuffer block(&env);
    (void)tools::RewindKey(keys.path);  // more runs than the key holds
    if (cipher.Encrypt(data.data(), data.size(), block.out_data(), block.out_size(), &key) != 0) {
      state.SkipWithError("encrypt failed");
    }
    benchmark::DoNotOptimize(block.data());
  });
}

void BM_PadCipherDecrypt(benchmark::State& state) {
  KeyFolder keys;
  const std::vector<uint8_t> data = Data();
  MessageEnvelope env;
  (void)env.Init(0);
  (void)env.SetKeyFolder(keys.dir.path().c_str());
  PadCipher cipher;
  (void)cipher.Init(&env);
  KeyFile key;
  (void)key.Init(&env);
  (void)key.SetPath({keys.path});
  // Sealed once, before any timing, and read again by each iteration. It draws on the same
  // envelope as the plaintext, so the copies counter includes it.
  EnvelopeBuffer block(&env);
  if (cipher.Encrypt(data.data(), data.size(), block.out_data(), block.out_size(), &key) != 0) {
    state.SkipWithError("encrypt failed");
    return;
  }
  Report(state, data, env, [&] {
    EnvelopeBuffer plain(&env);
    // No KeyFile is passed here, unlike in Encrypt; what the call has instead is the key folder
    // set on the envelope above.
    if (cipher.Decrypt(block.data(), block.size(), plain.out_data(), plain.out_size()) != 0) {
      state.SkipWithError("decrypt failed");
    }
    benchmark::DoNotOptimize(plain.data());
  });
}

void BM_ArmourEncode(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  MessageEnvelope env;
  (void)env.Init(0);
  ArmorCodec codec;
  (void)codec.Init(&env);
  Report(state, data, env, [&] {
    EnvelopeBuffer text(&env);
    (void)codec.Encode(data.data(), data.size(), text.out_data(), text.out_size());
    benchmark::DoNotOptimize(text.data());
  });
}

// The encoder that korvalin armour uses on a file: 1 MiB pieces in, pieces of text out.
void BM_ArmourEncoderInPieces(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  MessageEnvelope env;
  (void)env.Init(0);
  Report(state, data, env, [&] {
    ArmourEncoder encoder;
    size_t handed = 0;
    // The sink receives each piece of text and keeps none of it, only adding up the lengths, so
    // the benchmark itself stores no armoured output.
    if (encoder.Begin(&env, data.size(), [&handed](const uint8_t* text, size_t n) {
          benchmark::DoNotOptimize(text);
          handed += n;
          return true;
        }) != kStatusOk) {
      state.SkipWithError("encode failed");
      return;
    }
    // The 20 MiB make exactly 20 calls. The min matters only if kDataSize stops being a multiple
    // of 1 MiB: it then keeps the last piece inside the data.
    for (size_t at = 0; at < data.size(); at += size_t{1} << 20) {
      (void)encoder.Add(data.data() + at, std::min(size_t{1} << 20, data.size() - at));
    }
    if (!encoder.Finish()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(handed);
  });
}

// The encoder as the message encryption uses it for a text held whole: 1 MiB pieces in, the
// block written straight into the text.
void BM_ArmourEncoderInPlace(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  MessageEnvelope env;
  (void)env.Init(0);
  ArmorCodec sizer;
  (void)sizer.Init(&env);
  size_t total = 0;
  (void)sizer.EncodedSize(data.size(), &total);
  Report(state, data, env, [&] {
    EnvelopeBuffer text(&env);
    *text.out_data() = env.AllocUnfilled(total);
    *text.out_size() = total;
    ArmourEncoder encoder;
    if (text.data() == nullptr || encoder.BeginInto(&env, data.size(), text.data()) != kStatusOk) {
      state.SkipWithError("encode failed");
      return;
    }
    for (size_t at = 0; at < data.size(); at += size_t{1} << 20) {
      (void)encoder.Add(data.data() + at, std::min(size_t{1} << 20, data.size() - at));
    }
    if (!encoder.Finish()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(text.data());
  });
}

void BM_ArmourDecode(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  // The armoured input lives in an envelope of its own, so the copies counter, read from env,
  // shows only what decoding holds.
  MessageEnvelope setup;
  (void)setup.Init(0);
  ArmorCodec encoder;
  (void)encoder.Init(&setup);
  EnvelopeBuffer text(&setup);
  (void)encoder.Encode(data.data(), data.size(), text.out_data(), text.out_size());
  MessageEnvelope env;
  (void)env.Init(0);
  ArmorCodec codec;
  (void)codec.Init(&env);
  Report(state, data, env, [&] {
    EnvelopeBuffer back(&env);
    if (codec.Decode(text.data(), text.size(), back.out_data(), back.out_size()) != 0) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(back.data());
  });
}

// The decoder that korvalin armour -d uses: the text in 128 KiB pieces as the file is read,
// the data handed on in pieces.
void BM_ArmourDecoderInPieces(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  MessageEnvelope env;
  (void)env.Init(0);
  ArmorCodec encoder;
  (void)encoder.Init(&env);
  EnvelopeBuffer text(&env);
  (void)encoder.Encode(data.data(), data.size(), text.out_data(), text.out_size());
  constexpr size_t kPiece = size_t{1} << 17;
  Report(state, data, env, [&] {
    ArmourDecoder decoder;
    size_t handed = 0;
    decoder.Begin(&env, [&handed](const uint8_t* d, size_t n) {
      benchmark::DoNotOptimize(d);
      handed += n;
      return true;
    });
    for (size_t at = 0; at < text.size() && !decoder.Ended(); at += kPiece) {
      (void)decoder.Add(text.data() + at, std::min(kPiece, text.size() - at));
    }
    if (decoder.Finish(nullptr) != 0 || handed != data.size()) state.SkipWithError("decode failed");
  });
}

BENCHMARK(BM_PadCipherEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PadCipherDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArmourEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArmourEncoderInPieces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArmourEncoderInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArmourDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArmourDecoderInPieces)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvalin

KORVALIN_BENCHMARK_MAIN();
