// The command's usage errors, in words: what is wrong, the nearest name when a name was
// mistyped, and where the help is; never the parser's own error names, never the whole help.
#pragma once

#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace korvalin::cli {

// EditDistance is the number of single-character insertions, deletions, substitutions and
// swaps of neighbours that turn |a| into |b|.
size_t EditDistance(std::string_view a, std::string_view b);

// Nearest is the candidate a mistyped |word| most likely meant: the closest by EditDistance,
// within two edits and fewer edits than |word| has characters; empty when none is that close.
// Of equally close candidates the first wins.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);

// ReportUsageError prints, for the parse of |argc|, |argv| by |app| that ended in |error| (a
// usage error, not a request for help or the version), two lines on stderr:
//   korvalin[ SUBCOMMAND]: WHAT[; did you mean "NAME"?]
//   See "korvalin[ SUBCOMMAND] --help".
// WHAT names an unknown subcommand or option when there is one, else the parser's cause in
// words. Returns the usage exit status.
int ReportUsageError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv);

}  // namespace korvalin::cli
