// Status codes shared by every subsystem. The numbers are part of the contract with the host
// application and with stored data: once shipped, a number never changes meaning.
//
// base/ holds what every subsystem shares and that uses nothing else of the project: this status
// list, byte order, the bounded byte reader, hexadecimal, character sets and file-name rules.
#pragma once

#include <cstdint>

namespace korvalin {

using Status = int32_t;

inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusFailure = -1;            // general failure, a file operation failed
// Two numbers serve two causes each; each cause has its own name, the number stays one.
inline constexpr Status kStatusNotOpen = -2;            // a stream is not open
inline constexpr Status kStatusOutputTooSmall = -2;     // an output area is too small
inline constexpr Status kStatusCheckMismatch = -3;      // the armour check value differs
inline constexpr Status kStatusMimeFailed = -3;         // a mail cannot be unpacked
inline constexpr Status kStatusNoArmour = -4;           // no armour block, or a block too short
inline constexpr Status kStatusNoBlockKey = -5;         // the key file named by a block does not exist
inline constexpr Status kStatusBadVersion = -6;         // a block header's version is not 1
inline constexpr Status kStatusNoMemory = -7;           // a buffer or object cannot be allocated
inline constexpr Status kStatusKeyRange = -8;           // key length or key position out of range
inline constexpr Status kStatusCannotCreate = -13;      // a file to write cannot be created
inline constexpr Status kStatusLzoFailed = -14;         // LZO compression or decompression failed
inline constexpr Status kStatusLzoInit = -15;           // the LZO library cannot be initialised
inline constexpr Status kStatusShortRead = -23;         // a file cannot be read completely
inline constexpr Status kStatusShortWrite = -24;        // an extracted file cannot be written completely
inline constexpr Status kStatusMissingFile = -43;       // a file to read, or a key file of the year, is missing
inline constexpr Status kStatusTooLarge = -53;          // an encrypted attachment file is too large
inline constexpr Status kStatusEmptyPackage = -73;      // a package holds no entries

// One row of the status table: the number, the name of its constant, and the words the command
// prints for it. A number that serves two causes has one row whose text names both; its second
// name is an alias (kStatusAliases).
struct StatusRow {
  Status number;
  const char* name;
  const char* text;
};

inline constexpr StatusRow kStatusTable[] = {
    {kStatusOk, "kStatusOk", "success"},
    {kStatusFailure, "kStatusFailure", "operation failed"},
    {kStatusNotOpen, "kStatusNotOpen", "stream not open or output area too small"},
    {kStatusCheckMismatch, "kStatusCheckMismatch", "check value differs or unpacking failed"},
    {kStatusNoArmour, "kStatusNoArmour", "no armour block, or a block too short"},
    {kStatusNoBlockKey, "kStatusNoBlockKey", "the key named by the block does not exist"},
    {kStatusBadVersion, "kStatusBadVersion", "unsupported block version"},
    {kStatusNoMemory, "kStatusNoMemory", "out of memory or buffer too large"},
    {kStatusKeyRange, "kStatusKeyRange", "key length or key position out of range"},
    {kStatusCannotCreate, "kStatusCannotCreate", "a file cannot be created"},
    {kStatusLzoFailed, "kStatusLzoFailed", "compression or decompression failed"},
    {kStatusLzoInit, "kStatusLzoInit", "the compression library cannot be initialised"},
    {kStatusShortRead, "kStatusShortRead", "a file cannot be read completely"},
    {kStatusShortWrite, "kStatusShortWrite", "a file cannot be written completely"},
    {kStatusMissingFile, "kStatusMissingFile", "a file or key file does not exist"},
    {kStatusTooLarge, "kStatusTooLarge", "the file is too large"},
    {kStatusEmptyPackage, "kStatusEmptyPackage", "the package holds no entries"},
};

// The second causes of the numbers that carry two: the alias's name and its number's row.
struct StatusAlias {
  Status number;
  const char* name;
};

inline constexpr StatusAlias kStatusAliases[] = {
    {kStatusOutputTooSmall, "kStatusOutputTooSmall"},  // shares kStatusNotOpen's number
    {kStatusMimeFailed, "kStatusMimeFailed"},          // shares kStatusCheckMismatch's number
};

// IsCardStatus says whether |status| is one of the card library's own statuses (1 to 0xFFFF),
// which that library names; the numbers of this table are 0 and below.
constexpr bool IsCardStatus(Status status) { return status > 0 && status <= 0xFFFF; }

// StatusText returns the table's text for |status| (its words, not its name), for messages of
// the command line. Unknown negative values give "unknown failure"; positive values are the card
// library's own statuses and give "card library status".
const char* StatusText(Status status);

}  // namespace korvalin
