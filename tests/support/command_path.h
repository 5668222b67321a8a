// The korvalin command that the command tests run: the one this build made, or the one named by
// KORVALIN_CLI (tools/windows.sh names korvalin.exe under Wine there, so that the scenarios whose
// behaviour is the same on Windows run against it).
#pragma once

#include <cstdlib>
#include <string>

namespace korvalin::testing {

inline std::string CommandPath(const char* built) {
  const char* named = std::getenv("KORVALIN_CLI");
  return named != nullptr && named[0] != '\0' ? named : built;
}

// QuotedCommand is CommandPath in single quotes, for a shell line. (Appended piece by piece:
// gcc 12 at -O3 reports a false -Wrestrict on "'" + a string.)
inline std::string QuotedCommand(const char* built) {
  std::string quoted(1, '\'');
  quoted.append(CommandPath(built)).append(1, '\'');
  return quoted;
}

// CommandIsWindows: the command run is korvalin.exe (KORVALIN_CLI_WINDOWS=1 beside KORVALIN_CLI).
// Its files have access rules instead of permission bits, the names it joins take '\\', and
// its arguments arrive as UTF-16, so that no byte that is not UTF-8 can be on its command line.
inline bool CommandIsWindows() {
  const char* windows = std::getenv("KORVALIN_CLI_WINDOWS");
  return windows != nullptr && windows[0] == '1';
}

// AsPrinted gives what the command printed with the names it joined spelt as on Linux.
inline std::string AsPrinted(std::string text) {
  if (CommandIsWindows()) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  return text;
}

// AsRead gives a text with LF line ends as the command writes it for a person to read: with this
// system's line ends, CR LF for korvalin.exe.
inline std::string AsRead(const std::string& lf) {
  if (!CommandIsWindows()) return lf;
  std::string text;
  for (const char c : lf) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

}  // namespace korvalin::testing
