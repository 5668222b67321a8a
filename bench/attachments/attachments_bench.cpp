// Attachment pipelines against their parts, measured in the same run.
//
// BigFile/ManySmallFiles run the whole operation on files (read, pack, LZO or not, two cipher
// layers, write). Their counters: MBps and files_per_s; peak_MB, the most resident memory one
// run adds (measured in a child process); parts_s, the same data through liblzo2 alone plus the
// two cipher layers alone; ratio, pipeline time / parts_s (target: at most 2); io_s, the file
// reads and writes alone with plain stdio; ratio_with_io, pipeline time / (parts_s + io_s).
// BM_Lzo and BM_CipherTwoLayers show the parts' own speeds on the same data. BM_DecompressionBomb
// shows that extraction's memory stays at one entry whatever the entries decompress to.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <lzo/lzo1x.h>
#include <malloc.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "attachments/attachments.h"
#include "bench/memcpy_yardstick.h"
#include "attachments/binary_core.h"
#include "attachments/package.h"
#include "engine/owned.h"
#include "tests/support/temp_dir.h"
#include "tools/key_maker.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;

// Just below the 20,000,000 bytes that an encrypted package may hold.
constexpr size_t kBigSize = 19000000;
constexpr int kManyFiles = 1000;
constexpr size_t kSmallSize = 1024;
constexpr int32_t kKeyLength = 32 << 20;
constexpr char kUser[] = "dupont";

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double BestOf(int runs, const std::function<void()>& op) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    op();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
  }
  return best;
}

// Live heap bytes: every malloc, calloc, realloc and free of the process is counted here (the
// benchmark binary wraps glibc's allocator), so a peak covers every buffer of a pipeline.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// PeakMB runs |op| once and gives the most heap memory it held at once above what was live
// before, in MB.
double PeakMB(const std::function<void()>& op) {
  const int64_t start = g_live.load();
  g_peak.store(start);
  op();
  return static_cast<double>(g_peak.load() - start) / 1e6;
}

std::vector<uint8_t> Data(size_t size, bool compressible, uint32_t seed = 1) {
  std::vector<uint8_t> out(size);
  static constexpr char kWords[] = "Compte rendu de consultation, patient vu le 22/12. ";
  uint32_t x = seed * 2654435761u + 1u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = compressible ? (x % 61 == 0 ? static_cast<uint8_t>('0' + x % 10)
                                         : static_cast<uint8_t>(kWords[i % (sizeof kWords - 1)]))
                          : static_cast<uint8_t>(x);
  }
  return out;
}

void Write(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (!data.empty()) (void)std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// Workspace: a key folder and a folder of source files.
struct Workspace {
  testing::TempDir dir;
  std::string keys, list;
  std::vector<std::vector<uint8_t>> files;
  Workspace(const std::vector<std::vector<uint8_t>>& contents) : files(contents) {
    keys = dir.path() + "keys/";
    for (const char* name : {"Master", kUser}) {
      tools::MakeKey(keys, {.name = name, .keyLength = kKeyLength});
    }
    fs::create_directory(dir.path() + "src");
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string path = dir.path() + "src/f" + std::to_string(i);
      Write(path, files[i]);
      list += (list.empty() ? "" : "|") + path;
    }
  }
  std::string Target() const { return dir.path() + "pack.koz"; }
  // Rewind starts both keys again at their first byte: the runs encrypt more than they hold.
  void Rewind() const {
    for (const char* name : {"Master", kUser}) (void)tools::RewindKey(tools::KeyPath(keys, {.name = name}));
  }
  std::string Dest() const { return dir.path() + "out/"; }
};

// PartsSeconds is what the pipeline cannot avoid: LZO on every file (when |lzo|) and the two
// cipher layers over the package-sized data, each measured alone.
double PartsSeconds(const Workspace& w, bool lzo, bool decrypt) {
  static unsigned char work[LZO1X_1_MEM_COMPRESS];
  (void)lzo_init();
  size_t packed = 0;
  std::vector<std::vector<uint8_t>> compressed;
  for (const auto& f : w.files) {
    std::vector<uint8_t> out(f.size() + f.size() / 16 + 67);
    lzo_uint n = out.size();
    lzo1x_1_compress(f.data(), f.size(), out.data(), &n, work);
    out.resize(n);
    packed += lzo ? n : f.size();
    compressed.push_back(std::move(out));
  }
  double lzoSeconds = 0;
  if (lzo) {
    std::vector<uint8_t> out(kDecompressCapacity);
    lzoSeconds = BestOf(3, [&] {
      for (size_t i = 0; i < w.files.size(); ++i) {
        lzo_uint n = out.size();
        if (decrypt) {
          lzo1x_decompress_safe(compressed[i].data(), compressed[i].size(), out.data(), &n,
                                nullptr);
        } else {
          lzo1x_1_compress(w.files[i].data(), w.files[i].size(), out.data(), &n, work);
        }
      }
    });
  }
  MessageEnvelope env;
  (void)env.Init(0);
  std::vector<uint8_t> plain(packed);
  EnvelopeBuffer sealed(&env);
  w.Rewind();
  (void)crypterbinaireMem2(&env, plain.data(), plain.size(), sealed.out_data(), sealed.out_size(),
                           kUser, w.keys.c_str(), 0);
  const double cipherSeconds = BestOf(3, [&] {
    EnvelopeBuffer out(&env);
    w.Rewind();
    if (decrypt) {
      (void)decrypterbinaireMem2(&env, sealed.data(), sealed.size(), out.out_data(),
                                 out.out_size(), w.keys.c_str(), 0);
    } else {
      (void)crypterbinaireMem2(&env, plain.data(), plain.size(), out.out_data(), out.out_size(),
                               kUser, w.keys.c_str(), 0);
    }
  });
  return lzoSeconds + cipherSeconds;
}

// IoSeconds is the file work alone: reading every source and writing a file of the package's
// size (attach), or reading the package and writing every file (extract), with plain stdio.
double IoSeconds(const Workspace& w, bool extract) {
  const size_t packageSize = fs::file_size(w.Target());
  size_t largest = packageSize;
  for (const auto& f : w.files) largest = std::max(largest, f.size());
  std::vector<uint8_t> buffer(largest);
  auto readFile = [&](const std::string& path, size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return;
    if (n != 0) (void)!std::fread(buffer.data(), 1, n, f);
    std::fclose(f);
  };
  auto writeFile = [&](const std::string& path, size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    if (f == nullptr) return;
    if (n != 0) (void)std::fwrite(buffer.data(), 1, n, f);
    std::fclose(f);
  };
  const std::string scratch = w.dir.path() + "io/";
  fs::create_directories(scratch);
  return BestOf(3, [&] {
    if (extract) {
      readFile(w.Target(), packageSize);
      for (size_t i = 0; i < w.files.size(); ++i) {
        writeFile(scratch + "f" + std::to_string(i), w.files[i].size());
      }
    } else {
      for (size_t i = 0; i < w.files.size(); ++i) {
        readFile(w.dir.path() + "src/f" + std::to_string(i), w.files[i].size());
      }
      writeFile(scratch + "pack.koz", packageSize);
    }
  });
}

void Pipeline(benchmark::State& state, const Workspace& w, bool lzo, bool extract) {
  w.Rewind();
  if (EncryptAttachments(w.list.c_str(), w.Target().c_str(), kUser, w.keys.c_str(), "", lzo ? 2 : 1,
                         0) != kStatusOk) {
    state.SkipWithError("cannot pack");
    return;
  }
  fs::create_directories(w.Dest());
  const double parts = PartsSeconds(w, lzo, extract);
  const double io = IoSeconds(w, extract);
  auto run = [&] {
    if (!extract) w.Rewind();
    return extract ? ExtractAttachments(w.Target().c_str(), w.Dest().c_str(), w.keys.c_str(), 0)
                   : EncryptAttachments(w.list.c_str(), w.Target().c_str(), kUser,
                                        w.keys.c_str(), "", lzo ? 2 : 1, 0);
  };
  const double peak = PeakMB([&] { (void)run(); });
  double elapsed = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const Status status = run();
    elapsed += Seconds(std::chrono::steady_clock::now() - t0);
    if (status != kStatusOk) {
      state.SkipWithError("pipeline failed");
      return;
    }
  }
  size_t bytes = 0;
  for (const auto& f : w.files) bytes += f.size();
  const double perRun = elapsed / static_cast<double>(state.iterations());
  state.counters["MBps"] = bytes / 1e6 / perRun;
  state.counters["files_per_s"] = static_cast<double>(w.files.size()) / perRun;
  state.counters["peak_MB"] = peak;
  state.counters["parts_s"] = parts;
  state.counters["io_s"] = io;
  state.counters["ratio"] = perRun / parts;
  state.counters["ratio_with_io"] = perRun / (parts + io);
}

void BM_BigFile(benchmark::State& state) {
  const bool compressible = state.range(0) != 0;
  const bool lzo = state.range(1) != 0;
  const bool extract = state.range(2) != 0;
  const Workspace w({Data(kBigSize, compressible)});
  Pipeline(state, w, lzo, extract);
  state.SetLabel(std::string(extract ? "extract " : "attach ") + (lzo ? "LZO " : "stored ") +
                 (compressible ? "text" : "random"));
}

void BM_ManySmallFiles(benchmark::State& state) {
  const bool lzo = state.range(0) != 0;
  const bool extract = state.range(1) != 0;
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < kManyFiles; ++i) files.push_back(Data(kSmallSize, i % 2 == 0, i + 1));
  const Workspace w(files);
  Pipeline(state, w, lzo, extract);
  state.SetLabel(std::string(extract ? "extract " : "attach ") + (lzo ? "LZO" : "stored"));
}

// The parts alone on the 19 MB data.
void BM_Lzo(benchmark::State& state) {
  const bool compressible = state.range(0) != 0;
  const bool decompress = state.range(1) != 0;
  static unsigned char work[LZO1X_1_MEM_COMPRESS];
  (void)lzo_init();
  const std::vector<uint8_t> data = Data(kBigSize, compressible);
  std::vector<uint8_t> packed(kBigSize + kBigSize / 16 + 67);
  lzo_uint packedLength = packed.size();
  lzo1x_1_compress(data.data(), data.size(), packed.data(), &packedLength, work);
  std::vector<uint8_t> out(decompress ? kDecompressCapacity : packed.size());
  for (auto _ : state) {
    lzo_uint n = out.size();
    if (decompress) {
      lzo1x_decompress_safe(packed.data(), packedLength, out.data(), &n, nullptr);
    } else {
      lzo1x_1_compress(data.data(), data.size(), out.data(), &n, work);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  bench::ReportBesideMemcpy(state, data.data(), data.size());
  state.counters["ratio_packed"] = static_cast<double>(packedLength) / data.size();
  state.SetLabel(std::string(decompress ? "decompress " : "compress ") +
                 (compressible ? "text" : "random"));
}

void BM_CipherTwoLayers(benchmark::State& state) {
  const bool decrypt = state.range(0) != 0;
  const Workspace w({});
  MessageEnvelope env;
  (void)env.Init(0);
  const std::vector<uint8_t> data = Data(kBigSize, false);
  EnvelopeBuffer sealed(&env);
  (void)crypterbinaireMem2(&env, data.data(), data.size(), sealed.out_data(), sealed.out_size(),
                           kUser, w.keys.c_str(), 0);
  for (auto _ : state) {
    EnvelopeBuffer out(&env);
    if (!decrypt) w.Rewind();
    const Status status =
        decrypt ? decrypterbinaireMem2(&env, sealed.data(), sealed.size(), out.out_data(),
                                       out.out_size(), w.keys.c_str(), 0)
                : crypterbinaireMem2(&env, data.data(), data.size(), out.out_data(),
                                     out.out_size(), kUser, w.keys.c_str(), 0);
    if (status != kStatusOk) state.SkipWithError("cipher failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["peak_x"] = static_cast<double>(env.peak_bytes()) / data.size();
  state.SetLabel(decrypt ? "decrypt" : "encrypt");
}

// BM_DecompressionBomb extracts an encrypted package of N LZO entries of 32,000,000 zero bytes
// each (about 140 KB each once packed) into a sink that only counts: N the most that fit the
// unpacked limit (arg 0), or one more (arg 1, refused). Counters: unpacked_MB, what the entries
// decompress to; peak_MB, the most heap the whole extraction held at once; refused, 1 when -53.
void BM_DecompressionBomb(benchmark::State& state) {
  const bool beyond = state.range(0) != 0;
  const Workspace w({});
  const size_t entries = kPackageUnpackedLimit / kDecompressCapacity + (beyond ? 1 : 0);
  {
    MessageEnvelope env;
    (void)env.Init(0);
    std::string lzoForm;
    {
      AttachmentPackage one;
      (void)one.Create(&env, kPackageModeLzo);
      uint8_t* zeros = env.AllocUnfilled(kDecompressCapacity);
      std::memset(zeros, 0, kDecompressCapacity);
      if (one.AddFile(PackageEntry{}, zeros, kDecompressCapacity, "z") != kStatusOk) {
        env.Free(&zeros, kDecompressCapacity);
      }
      EnvelopeBuffer bytes(&env);
      (void)one.Serialize(bytes.out_data(), bytes.out_size());
      const size_t at = kPackageHeaderSize + 4 + kEntryMinSize + 1;  // no comment, name "z"
      lzoForm.assign(reinterpret_cast<const char*>(bytes.data()) + at, bytes.size() - at - 4);
    }
    AttachmentPackage many;
    (void)many.Create(&env, kPackageModeStored);
    for (size_t i = 0; i < entries; ++i) {
      uint8_t* data = env.AllocUnfilled(lzoForm.size());
      std::memcpy(data, lzoForm.data(), lzoForm.size());
      if (many.AddFile(PackageEntry{}, data, lzoForm.size(),
                       std::string("z").append(std::to_string(i)).c_str()) != kStatusOk) {
        env.Free(&data, lzoForm.size());
      }
    }
    EnvelopeBuffer plain(&env), sealed(&env);
    (void)many.Serialize(plain.out_data(), plain.out_size());
    plain.data()[kPackageMagicSize + 3] = static_cast<uint8_t>(kPackageModeLzo);
    (void)crypterbinaireMem2(&env, plain.data(), plain.size(), sealed.out_data(),
                             sealed.out_size(), kUser, w.keys.c_str(), 0);
    Write(w.Target(), std::vector<uint8_t>(sealed.data(), sealed.data() + sealed.size()));
  }
  struct Counting : EntrySink {
    Status Put(const char*, const uint8_t*, size_t size) override {
      bytes += size;
      return kStatusOk;
    }
    size_t bytes = 0;
  };
  double peak = 0;
  Status status = kStatusOk;
  size_t handed = 0;
  for (auto _ : state) {
    Counting sink;
    peak = PeakMB([&] {
      status = ExtractAttachmentsTo(w.Target().c_str(), w.Dest().c_str(), w.keys.c_str(), &sink, 0);
    });
    handed = sink.bytes;
  }
  if (status != (beyond ? kStatusTooLarge : kStatusOk)) state.SkipWithError("unexpected status");
  state.counters["unpacked_MB"] = static_cast<double>(entries * kDecompressCapacity) / 1e6;
  state.counters["handed_MB"] = static_cast<double>(handed) / 1e6;
  state.counters["peak_MB"] = peak;
  state.counters["refused"] = status == kStatusTooLarge ? 1 : 0;
  state.SetLabel(beyond ? "one entry beyond the limit" : "up to the limit");
}

BENCHMARK(BM_BigFile)
    ->ArgsProduct({{1, 0}, {0, 1}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ManySmallFiles)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Lzo)->ArgsProduct({{1, 0}, {0, 1}})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CipherTwoLayers)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressionBomb)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void Track(void* p) {
  if (p == nullptr) return;
  const int64_t live = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                       static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

void Untrack(void* p) {
  if (p != nullptr) g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

}  // namespace
}  // namespace korvalin

extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t count, size_t n);
void* __libc_realloc(void* p, size_t n);
void __libc_free(void* p);

void* malloc(size_t n) noexcept {
  void* p = __libc_malloc(n);
  korvalin::Track(p);
  return p;
}
void* calloc(size_t count, size_t n) noexcept {
  void* p = __libc_calloc(count, n);
  korvalin::Track(p);
  return p;
}
void* realloc(void* p, size_t n) noexcept {
  korvalin::Untrack(p);
  void* q = __libc_realloc(p, n);
  korvalin::Track(q != nullptr || n == 0 ? q : p);
  return q;
}
void free(void* p) noexcept {
  korvalin::Untrack(p);
  __libc_free(p);
}
}

KORVALIN_BENCHMARK_MAIN();
