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

// StatusName returns a short English description of |status| for messages of the command line.
// Unknown negative values give "unknown failure"; positive values are the card library's own
// statuses and give "card library status".
const char* StatusName(Status status);

}  // namespace korvalin
