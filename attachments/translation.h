// Attachment translation: an encrypted attachment file re-encrypted for another user.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "engine/key_use.h"

namespace korvalin {

// TranslateAttachment removes both layers of the double block in |sourceFile| (opened read-only,
// smaller than 20,000,000 bytes) with the keys its headers name in |keyFolder|, encrypts the same
// bytes again with the master key and |userName|'s key of the current year (crypterbinaireMem2)
// and writes the result, of the source's length, into |destFile| (created, or replaced). The
// content is not looked at. Nothing is written unless both steps succeed; a destination that
// cannot be written completely is left as it was (an existing one whole, none made). |trace|
// non-zero prints the diagnostic lines. A key with fewer bytes left than the new double block
// needs refuses it (-8) before any key byte is used; |report|, when not null, receives what each
// key pass needed and had left (crypterbinaireMem2).
// Status: 0; -43 the source cannot be opened, or a key of the year is missing; -7 the source is
// 20,000,000 bytes or larger, or out of memory; -23 the source cannot be read completely; -13
// the destination cannot be created or written completely; the other statuses of
// decrypterbinaireMem2 and crypterbinaireMem2 (-4, -5, -6, -1, -8).
// REQUIRES: every text non-null and NUL-terminated.
[[nodiscard]] Status TranslateAttachment(const char* sourceFile, const char* destFile,
                                         const char* keyFolder, const char* userName,
                                         int32_t trace, KeyUseReport* report = nullptr);

}  // namespace korvalin
