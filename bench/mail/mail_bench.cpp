// Throughput of the mail codecs on 20 MB inputs: SHA-1 (both paths, against OpenSSL in the same
// run), Base64 decoding (against a plain table-driven decoder) and quoted-printable decoding.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/memcpy_yardstick.h"
#include "base/file_names.h"
#include "platform/charset_convert.h"
#include "mail/codecs.h"
#include "mail/mime_unpacker.h"
#include "mail/sha1.h"

#if KORVALIN_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace korvalin {
namespace {

constexpr size_t kSize = 20 * 1000 * 1000;

// Built on first use and then shared by the SHA-1 benchmarks and Base64Text. The fixed seed gives
// the same bytes in every run, and callers fetch the reference before their loops so that
// generation is not timed.
const std::vector<uint8_t>& RandomBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> v(kSize);
    std::mt19937 random(42);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
  }();
  return bytes;
}

// About 20 MB of Base64 text in 76-column CR LF lines, as mails carry it.
const std::string& Base64Text() {
  static const std::string text = [] {
    const auto& data = RandomBytes();
    // Works back from the text size to the raw size: 3 bytes become 4 characters, and 76
    // characters take 78 with their CR LF. This gives 14,615,384 bytes, which encode to 19,487,180
    // characters and, with line ends, 20,000,002.
    const size_t n = kSize / 4 * 3 * 76 / 78;
    std::vector<uint8_t> flat(Base64EncodedLength(n));
    size_t needed = 0;
    if (Base64Encode(data.data(), n, flat.data(), flat.size(), &needed) != 0) std::abort();
    std::string out;
    // Two bytes for each full line and two more for a short last one. Here that is 256,410 full
    // lines and one of 20 characters, so the appends below never reallocate.
    out.reserve(needed + needed / 76 * 2 + 2);
    for (size_t i = 0; i < needed; i += 76) {
      out.append(reinterpret_cast<const char*>(flat.data()) + i, std::min<size_t>(76, needed - i));
      out += "\r\n";
    }
    return out;
  }();
  return text;
}

// About 20 MB of French text in quoted-printable: accented letters escaped, soft line breaks.
const std::string& QpText() {
  static const std::string text = [] {
    // One soft break, one hard break and four escapes per repetition. Whole repetitions are
    // appended, so no escape is cut at the end; the text may pass kSize by less than one
    // repetition, which the reserve allows for.
    const std::string line = "Le m=E9decin a re=E7u les r=E9sultats du laboratoire pour le patient, =\r\n"
                             "voir le compte rendu ci-joint.=20Bien cordialement,\r\n";
    std::string out;
    out.reserve(kSize + line.size());
    while (out.size() < kSize) out += line;
    return out;
  }();
  return text;
}

// Times a complete hash, from start to digest, and returns seconds. BM_Sha1 discards the result
// and relies on the library's own timing; the comparison with OpenSSL adds the results up.
double Sha1Seconds(Sha1Path path, const uint8_t* data, size_t n) {
  const auto start = std::chrono::steady_clock::now();
  Sha1Context context;
  Sha1StartWithPath(&context, path);
  Sha1Add(&context, data, n);
  uint8_t digest[kSha1DigestSize];
  Sha1Finish(&context, digest);
  // Using the digest keeps the optimiser from treating the hash as work without a result.
  benchmark::DoNotOptimize(digest);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Sha1(benchmark::State& state) {
  const Sha1Path path = state.range(0) == 0 ? Sha1Path::kPortable : Sha1Path::kCpuInstructions;
  // Asked before any hashing, so that on a CPU without the instructions the second variant is
  // reported as skipped and its code path is not entered.
  if (!Sha1PathAvailable(path)) {
    state.SkipWithError("this CPU has no SHA instructions");
    return;
  }
  const auto& data = RandomBytes();
  for (auto _ : state) benchmark::DoNotOptimize(Sha1Seconds(path, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  bench::ReportBesideMemcpy(state, data.data(), data.size());
  state.SetLabel(path == Sha1Path::kPortable ? "portable" : "cpu instructions");
}
BENCHMARK(BM_Sha1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#if KORVALIN_BENCH_OPENSSL
double OpenSslSeconds(const uint8_t* data, size_t n) {
  const auto start = std::chrono::steady_clock::now();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success, unlike the project's codecs here, where 0 is success. The
  // single call sets up, hashes and finishes, the same span that Sha1Seconds times.
  if (EVP_Digest(data, n, digest, &length, EVP_sha1(), nullptr) != 1) std::abort();
  benchmark::DoNotOptimize(digest);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Sha1OpenSsl(benchmark::State& state) {
  const auto& data = RandomBytes();
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslSeconds(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha1OpenSsl)->Unit(benchmark::kMillisecond);

// Ours (fastest path) and OpenSSL alternately on the same bytes: both speeds and their ratio.
void BM_Sha1AgainstOpenSsl(benchmark::State& state) {
  const auto& data = RandomBytes();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    // The two take turns within each iteration, so a change in clock speed or machine load during
    // the run falls on both sums.
    ours += Sha1Seconds(Sha1Path::kCpuInstructions, data.data(), data.size());
    theirs += OpenSslSeconds(data.data(), data.size());
  }
  const double mb = static_cast<double>(state.iterations()) * static_cast<double>(data.size()) / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["openssl_MBps"] = mb / theirs;
  // With equal bytes the ratio of speeds is the inverse ratio of times: 12 ms for OpenSSL against
  // 10 ms for ours gives 120, so above 100 ours is faster.
  state.counters["ratio_pct"] = 100.0 * theirs / ours;
}
BENCHMARK(BM_Sha1AgainstOpenSsl)->Unit(benchmark::kMillisecond);
#endif

// The yardstick: a plain table-driven decoder that skips every non-alphabet byte.
size_t ReferenceBase64Decode(const uint8_t* in, size_t n, uint8_t* out) {
  static const std::vector<int> table = [] {
    // With 256 entries any input byte is a valid index. CR, LF and the padding sign keep -1 and
    // are skipped by the loop.
    std::vector<int> t(256, -1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = i;
    return t;
  }();
  uint32_t bits = 0;
  int count = 0;
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = table[in[i]];
    if (v < 0) continue;
    // Each symbol adds six bits at the low end. "TWFu" has the values 19, 22, 5 and 46, which make
    // 0x4D616E, written out below as the three bytes of "Man".
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out[o++] = static_cast<uint8_t>(bits >> 16);
      out[o++] = static_cast<uint8_t>(bits >> 8);
      out[o++] = static_cast<uint8_t>(bits);
      count = 0;
      bits = 0;
    }
  }
  return o;
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string& text = Base64Text();
  // Decoding yields at most three bytes for four characters, so a buffer longer than the text is
  // ample.
  std::vector<uint8_t> out(text.size() + 100);
  for (auto _ : state) {
    // Goes into the call holding the buffer's capacity and comes from the same variable that takes
    // the output count, so it is set again for each iteration, as is the decode state.
    size_t produced = out.size();
    Base64DecodeState decodeState;
    int32_t bad = 0;
    if (Base64Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(), &produced,
                     &decodeState, &bad) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the encoded text, not the decoded bytes. The reference decoder below counts the same
  // way, so the two speeds compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  bench::ReportBesideMemcpy(state, text.data(), text.size());
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_Base64DecodeReference(benchmark::State& state) {
  const std::string& text = Base64Text();
  std::vector<uint8_t> out(text.size() + 100);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ReferenceBase64Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeReference)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintableDecode(benchmark::State& state) {
  const std::string& text = QpText();
  // Quoted-printable never grows when decoded: an escape such as =E9 turns three characters into
  // one byte, and a soft break vanishes.
  std::vector<uint8_t> out(text.size() + 1);
  for (auto _ : state) {
    size_t produced = 0;
    DecodeQuotedPrintable(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(),
                          out.size(), &produced);
    benchmark::DoNotOptimize(produced);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  bench::ReportBesideMemcpy(state, text.data(), text.size());
}
BENCHMARK(BM_QuotedPrintableDecode)->Unit(benchmark::kMillisecond);

// A multipart mail of |parts| small text parts in CR LF lines, unpacked in file mode with no
// text destination, so that the walk and the classification are measured without file writes.
// The time per part stays flat as the number of parts grows: the walk is linear in the mail.
void BM_UnpackManyParts(benchmark::State& state) {
  const auto parts = static_cast<int>(state.range(0));
  // The mail is assembled once, before the loop. Each part has its own number in its text but the
  // same headers, so the work per part hardly varies.
  std::string mail = "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n";
  for (int i = 0; i < parts; ++i) {
    mail += "--sep\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "Part " + std::to_string(i) + ", caf=E9 au lait.\r\n";
  }
  mail += "--sep--\r\n";
  MimeUnpacker unpacker;
  for (auto _ : state) {
    if (unpacker.UnpackMail(mail, "", "", "", 1) != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
  bench::ReportBesideMemcpy(state, mail.data(), mail.size());
  state.counters["parts"] = parts;
  // kIsRate divides the total number of parts by the measured time and kInvert turns that over:
  // 1,000 parts in 50 iterations taking 0.5 s are 100,000 parts per second, shown as 10
  // microseconds per part.
  state.counters["time_per_part"] = benchmark::Counter(
      static_cast<double>(parts) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnpackManyParts)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A writer that keeps nothing: the unpacker's own work on names is measured, not the disk's.
class DiscardingWriter final : public PartWriter {
 public:
  platform::WriteResult WriteWhole(const char*, const uint8_t*, size_t) override {
    return platform::WriteResult::kWritten;
  }
};

// A mail of |parts| attachments named by |nameOf|(i), each a short base64 body, in CR LF lines.
template <typename NameOf>
std::string NamedPartsMail(int parts, NameOf nameOf) {
  std::string mail = "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n";
  for (int i = 0; i < parts; ++i) {
    mail += "--sep\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"" + nameOf(i) + "\"\r\n\r\nJVBERi0xLjQK\r\n";
  }
  mail += "--sep--\r\n";
  return mail;
}

// A name of 255 bytes, the most a part's name keeps, that differs from its neighbours in its
// last five bytes only.
std::string LongName(int i) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05d", i);
  return std::string(250, 'x') + digits;
}

double UnpackSeconds(const std::string& mail) {
  DiscardingWriter writer;
  MimeUnpacker unpacker(&writer);
  const auto start = std::chrono::steady_clock::now();
  if (unpacker.UnpackMail(mail, "", "", "", 0) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Name clashes: |pairs| long names that differ only in their last bytes, each sent twice, so
// that every second copy numbers to one shared cut stem ("xxx…x (k)"), against a mail of the
// same size and number of parts whose names are all distinct. Both are unpacked in folder mode,
// alternately; look_alike_vs_distinct is the ratio of their times (the goal: at most 2).
void BM_UnpackClashingNames(benchmark::State& state) {
  const auto pairs = static_cast<int>(state.range(0));
  const std::string lookAlike = NamedPartsMail(2 * pairs, [](int i) { return LongName(i / 2); });
  const std::string distinct = NamedPartsMail(2 * pairs, LongName);
  if (lookAlike.size() != distinct.size()) std::abort();
  double lookAlikeSeconds = 0;
  double distinctSeconds = 0;
  for (auto _ : state) {
    lookAlikeSeconds += UnpackSeconds(lookAlike);
    distinctSeconds += UnpackSeconds(distinct);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["mail_MB"] = static_cast<double>(lookAlike.size()) / 1e6;
  state.counters["look_alike_ms"] = 1e3 * lookAlikeSeconds / runs;
  state.counters["distinct_ms"] = 1e3 * distinctSeconds / runs;
  state.counters["look_alike_vs_distinct"] = lookAlikeSeconds / distinctSeconds;
}
BENCHMARK(BM_UnpackClashingNames)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// The same through ClaimedNames alone, with the system's case folding: 2 × |pairs| claims of
// look-alike pairs against as many distinct names.
void BM_ClaimClashingNames(benchmark::State& state) {
  const auto pairs = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < 2 * pairs; ++i) names.push_back(LongName(i));
  const auto claimAll = [&](bool lookAlike) {
    ClaimedNames claimed(platform::FoldCaseUtf8);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2 * pairs; ++i) {
      char name[256];
      const std::string& from = names[static_cast<size_t>(lookAlike ? i / 2 : i)];
      std::memcpy(name, from.data(), from.size());
      size_t length = from.size();
      if (claimed.Claim(name, &length, 255) != kStatusOk) std::abort();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double lookAlikeSeconds = 0;
  double distinctSeconds = 0;
  for (auto _ : state) {
    lookAlikeSeconds += claimAll(true);
    distinctSeconds += claimAll(false);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["look_alike_ms"] = 1e3 * lookAlikeSeconds / runs;
  state.counters["distinct_ms"] = 1e3 * distinctSeconds / runs;
  state.counters["look_alike_vs_distinct"] = lookAlikeSeconds / distinctSeconds;
}
BENCHMARK(BM_ClaimClashingNames)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);

// One large text body (4 MiB of a French letter in ISO-8859-1, quoted-printable), decoded and
// read in its charset, written as UTF-8 (arg 0, the command) or in the host's bytes (arg 1, the
// plug-in), to a writer that keeps nothing.
void BM_UnpackTextBody(benchmark::State& state) {
  DiscardingWriter discard;
  std::string mail =
      "From: a@example.org\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  while (mail.size() < (size_t{4} << 20)) mail += "Le r=E9sultat du patient est pr=EAt : TA=3D14/8, co=FBt 25 =A4.\r\n";
  MimeUnpacker unpacker(&discard, state.range(0) == 0 ? TextOutput::kUtf8 : TextOutput::kHost);
  for (auto _ : state) {
    if (unpacker.UnpackMail(mail, "m/", "h/", "p/", 0) != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
  bench::ReportBesideMemcpy(state, mail.data(), mail.size());
}
BENCHMARK(BM_UnpackTextBody)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvalin

// Placed outside the namespaces because the macro defines main, which must be a global function.
KORVALIN_BENCHMARK_MAIN();
