// A Windows command line split into its words, on every system (so that its rule is tested
// where the tests run); the command's arguments on Windows come from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvalin::platform {

// SplitCommandLine splits |line| as the C runtime of Windows splits a command line, with one
// exception. The first word, the program, ends at a blank outside quotes and holds no escape.
// Then words are separated by spaces and tabs outside quotes; quotes group and are dropped;
// 2n backslashes before a quote are n backslashes and the quote groups, 2n + 1 are n and a
// literal quote; backslashes before anything else are themselves; within quotes, "" is one
// literal quote. The exception: within quotes, an escaped quote that ends the word (a blank or
// the line's end follows) is a folder's last backslash and the closing quote, as people mean
// "D:\Reçu\": D:\Reçu\ rather than D:\Reçu".
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

}  // namespace korvalin::platform
