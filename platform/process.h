// The command's process on each system: its arguments as UTF-8, its standard streams, its
// memory, and its messages to a person.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::platform {

// Utf8Arguments holds the command's arguments in UTF-8: on Windows read again as UTF-16 from
// the process (GetCommandLineW, split by SplitCommandLine: as the C runtime splits them, but a
// quoted folder's trailing backslash stays one) and converted, so that a name the ANSI code page
// cannot hold arrives whole; elsewhere |argv| as it is. An argument that is no valid UTF-16
// arrives with U+FFFD in place of its bad unit.
class Utf8Arguments {
 public:
  Utf8Arguments(int argc, char** argv);
  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// kTextLineEnd ends the lines of a text that a person reads on this system: CR LF on Windows,
// LF elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

// IsSystemHelpSwitch is true for the word by which this system's own commands ask for their
// help when the command's --help is not meant literally: "/?" on Windows (no file name holds a
// "?"); on Linux none, since "/?" there is a path.
bool IsSystemHelpSwitch(std::string_view word);

// PrepareProcess sets the process up before the command's work: on Windows standard input and
// output carry bytes unchanged (binary mode) and a console shows the UTF-8 it is given; on Linux
// every buffer of 1 MiB or more is mapped on its own and handed back when freed, so that the
// peak memory is what is held at once.
void PrepareProcess();

// IsTerminal: |stream| is a terminal (a console on Windows) that a person watches, where a line
// of progress may be redrawn in place.
bool IsTerminal(std::FILE* stream);

// WriteText writes |n| bytes of UTF-8 text to |stream|. To a Windows console (standard output
// or error) as Unicode through WriteConsoleW, each call's text in one piece: a character that
// the call's bytes end inside is held and written with the next call (or as U+FFFD when the
// command ends first), and bytes that are no UTF-8 show as U+FFFD. To anything else, pipes and
// files included, the bytes as they are, through the stream's buffer. False when the write
// fails. The text it converts is wiped.
bool WriteText(std::FILE* stream, const void* data, size_t n);

// WriteMessage writes |text| (UTF-8) through WriteText and flushes |stream|.
void WriteMessage(std::FILE* stream, std::string_view text);

}  // namespace korvalin::platform
