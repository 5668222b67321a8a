/*
 * Keeps the list that static registrars fill before main, and gives a running scenario its folders
 * and failure count. Building a Scenario registers the plug-in with the host double. A failed
 * check prints and counts but does not end the body; main reads failed() once the body has
 * returned.
 */
#include "tests/windows/check.h"

#include <cstdio>
#include <filesystem>

namespace korvalin::windows_tests {

// A local static is built on the first call, so registrars in other files can push into it
// whatever the order of static initialization.
std::vector<ScenarioEntry>& Scenarios() {
  static std::vector<ScenarioEntry> scenarios;
  return scenarios;
}

Scenario::Scenario(const Settings& settings, std::string name)
    : settings_(settings), name_(std::move(name)) {
  // As a host does right after loading: hand over the resolver, which registers everything.
  if (settings_.pluginMain != nullptr) settings_.pluginMain(HostDouble::Resolver());
}

// "messages: a" with label "keys" gives "messages__a_keys-1"; the counter keeps two calls with one
// label apart.
std::string Scenario::Folder(std::string_view label) {
  std::string safe;
  for (char c : name_ + "-" + std::string(label)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    safe += plain ? c : '_';
  }
  const std::string path = settings_.work + safe + "-" + std::to_string(++folders_) + "\\";
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  std::filesystem::create_directories(path, ec);
  Check(!ec, "the scenario's folder can be made", __FILE__, __LINE__, path);
  return path;
}

bool Scenario::Check(bool ok, const char* expression, const char* file, int line,
                     const std::string& detail) {
  if (ok) return true;
  ++failures_;
  std::string where = file;
  const size_t slash = where.find_last_of("/\\");
  if (slash != std::string::npos) where = where.substr(slash + 1);
  std::printf("  %s:%d: %s failed%s%s\n", where.c_str(), line, expression,
              detail.empty() ? "" : ": ", detail.c_str());
  return false;
}

std::string Scenario::Show(std::string_view text) {
  constexpr size_t kMaxShown = 400;
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kMaxShown; ++i) {
    // Without the unsigned cast, a byte such as 0xE9 could be negative and print as FFFFFFE9
    // instead of E9.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  if (text.size() > kMaxShown) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out + "\"";
}

}  // namespace korvalin::windows_tests
