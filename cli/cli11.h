// The command line parser, without the start-up of the standard streams. CLI11 includes
// <iostream>, whose every includer constructs the eight standard streams before main (with GCC's
// library before version 13: a static ios_base::Init in each file): that and the locale it
// builds cost each run of the command more than a small command's own work. Here the streams
// are declared as <iostream> declares them, and built only by StandardStreams, which whatever
// writes to them calls first; the command itself writes with stdio.
#pragma once

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
namespace std _GLIBCXX_VISIBILITY(default) {
_GLIBCXX_BEGIN_NAMESPACE_VERSION
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
extern wistream wcin;
extern wostream wcout;
extern wostream wcerr;
extern wostream wclog;
_GLIBCXX_END_NAMESPACE_VERSION
}  // namespace std
#endif

#include <CLI/CLI.hpp>

namespace korvalin::cli {

// StandardStreams makes sure that std::cout and the other standard streams are built, before
// the parser prints the help or the version with them; they stay until the process ends.
inline void StandardStreams() { static const std::ios_base::Init streams; }

}  // namespace korvalin::cli
