// plugin_calls: the built plug-in's message and MIME methods on 8 MiB, called the way the host
// calls them (loaded, registered with the host double, then each method by its name), timed in
// the process. The same source builds for Linux (libkorvalin.so) and, in the 32-bit Windows
// cross build, for korvalin.dll under Wine, so that the two can be set side by side.
//
//   plugin_calls PLUGIN WORKFOLDER [ROUNDS [METHOD]]
//
// METHOD times that method alone (RBKorDecrypter still encrypts once first, for its text), so
// that a profiler sees many calls of one method. Prints one line per method: the best and the median of ROUNDS calls (default 5), in ms, of the
// time spent inside the plug-in's handler (what a host waits for: the host's own string making
// for it included), and the median of the whole call through the host double, whose copies of
// the 8 MiB arguments and results are the double's, not the plug-in's. A measurement, not a
// test: it checks only that each call succeeded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_double.h"
#include "tests/support/host_double_loader.h"
#include "tools/key_maker.h"

namespace {

using korvalin::testing::CallResult;
using korvalin::testing::HostArg;
using korvalin::testing::HostDouble;
using korvalin::testing::PluginLibrary;

constexpr size_t kSize = 8u << 20;
constexpr char kUser[] = "Dupont";

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string Folder(const std::string& work, const std::string& name) {
  std::string path = work;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += kSeparator;
  path += name;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  std::filesystem::create_directories(path, ec);
  return path + kSeparator;
}

// A consultation text of Windows-1252 lines with CR LF ends.
std::string Letter() {
  static const char* const kWords[] = {"compte", "rendu", "tension", "art\xE9rielle", "normale", "bilan",
                                       "glyc\xE9mie", "\xE0", "revoir", "docteur", "r\xE9sultats", "trait\xE9"};
  std::string text;
  uint32_t state = 17;
  while (text.size() < kSize) {
    for (int k = 0; k < 10; ++k) {
      state = state * 1103515245u + 12345u;
      text += kWords[(state >> 16) % 12];
      text += ' ';
    }
    text += "\r\n";
  }
  text.resize(kSize);
  return text;
}

// A mail with one base64 attachment of kSize bytes.
std::string Mail() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string mail =
      "From: labo@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
      "--B\r\nContent-Type: text/plain\r\n\r\nBonjour docteur\r\n"
      "--B\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"cr.pdf\"\r\n\r\n";
  uint32_t state = 5;
  for (size_t n = 0; n < kSize / 3 * 4; n += 76) {
    for (int k = 0; k < 76; ++k) {
      state = state * 1103515245u + 12345u;
      mail += kAlphabet[(state >> 16) & 63];
    }
    mail += "\r\n";
  }
  return mail + "--B--\r\n";
}

struct Timing {
  double best = 1e30;
  std::vector<double> all;
  void Add(double ms) {
    best = std::min(best, ms);
    all.push_back(ms);
  }
  double Median() {
    std::sort(all.begin(), all.end());
    return all.empty() ? 0 : all[all.size() / 2];
  }
};

template <class Call>
bool Time(const char* name, int rounds, Call call) {
  Timing inside;
  Timing whole;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const CallResult result = call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!result.called || result.result != 0) {
      std::fprintf(stderr, "plugin_calls: %s failed (%d)\n", name, result.result);
      return false;
    }
    inside.Add(result.handlerSeconds * 1e3);
    whole.Add(ms);
  }
  std::printf("%-16s best %8.2f ms   median %8.2f ms   whole call median %8.2f ms   (%d calls, 8 MiB)\n", name,
              inside.best, inside.Median(), whole.Median(), rounds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: plugin_calls PLUGIN WORKFOLDER [ROUNDS [METHOD]]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string only = argc > 4 ? argv[4] : "";
  const auto timed = [&only](const char* method) { return only.empty() || only == method; };
  PluginLibrary library;
  std::string error;
  if (!library.Load(argv[1], &error)) {
    std::fprintf(stderr, "plugin_calls: cannot load %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  HostDouble host;
  library.Main()(HostDouble::Resolver());

  const std::string keys = Folder(argv[2], "keys");
  const std::string master = korvalin::tools::MakeKey(keys, {.name = "Master", .keyLength = 3 * int32_t{kSize}});
  const std::string user = korvalin::tools::MakeKey(keys, {.name = kUser, .keyLength = 3 * int32_t{kSize}});
  if (master.empty() || user.empty()) {
    std::fprintf(stderr, "plugin_calls: cannot make the keys in %s\n", keys.c_str());
    return 1;
  }
  const std::string letter = Letter();
  std::string text;
  const auto encrypt = [&] {
    // Every call takes the same key bytes again: the work is measured, not the key.
    (void)korvalin::tools::RewindKey(master);
    (void)korvalin::tools::RewindKey(user);
    CallResult r = host.Call("RBKorvaliner", {HostArg::String(letter), HostArg::ByRef("old"), HostArg::String(kUser),
                                              HostArg::String(keys), HostArg::String("dr.martin@cabinet.fr"),
                                              HostArg::String(""), HostArg::String("")});
    text = r.Ref("resultat").bytes;
    return r;
  };
  if (timed("RBKorvaliner") || timed("RBKorDecrypter")) {
    if (!Time("RBKorvaliner", timed("RBKorvaliner") ? rounds : 1, encrypt)) return 1;
  }
  if (timed("RBKorDecrypter") && !Time("RBKorDecrypter", rounds, [&] {
        return host.Call("RBKorDecrypter", {HostArg::String(text), HostArg::ByRef("old"), HostArg::String(keys)});
      })) {
    return 1;
  }
  const std::string mail = Mail();
  const std::string out = Folder(argv[2], "mail");
  if (timed("RBDEMIMER") && !Time("RBDEMIMER", rounds, [&] {
        return host.Call("RBDEMIMER", {HostArg::String(mail), HostArg::String(out), HostArg::String(out),
                                       HostArg::String(out), HostArg::Integer(0)});
      })) {
    return 1;
  }
  return 0;
}
