// The two-layer encryption of raw bytes used by every attachment path: the master key of the
// current year, then the user's key of the current year, with no armour and nothing added.
//
//   offset  size  content
//        0   224  the user key's block header
//      224   224  the master key's block header, combined with user-key material
//      448     n  the data, combined with master-key and then with user-key material
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/envelope.h"
#include "engine/owned.h"
#include "engine/key_format.h"
#include "engine/key_use.h"
#include "base/status.h"

namespace korvalin {

// A double block is the data with two key headers in front.
inline constexpr size_t kDoubleBlockOverhead = 2 * kKeyHeaderSize;

// crypterbinaireMem2 encrypts |length| bytes of |data| with the keys
//   keyFolder + "Clefs" + separator + "Master." + Y   and
//   keyFolder + "Clefs" + separator + userName + "." + Y,
// Y being the envelope's YearText taken once at the start. On success *result holds the double
// block of length + 448 bytes, made by |envelope| and freed by the caller with its Free. On
// failure *result is null and *resultLength 0. |envelope| makes and frees every buffer of the
// call (its key folder is not used). |trace| non-zero prints the diagnostic lines.
// The master pass takes |length| key bytes, the user pass length + 224. Both keys are locked and
// checked before either is used, and stay locked until both headers are rewritten: a missing key
// or a key with too few bytes left leaves both key files as they were. |report|, when not null,
// receives the key files and the bytes each pass needed and had left (KeyUseReport).
// Status: 0; -43 a key file is missing, cannot be read, or its path does not fit or would leave
// the key folder; -1 a key file cannot be locked, read, rewritten or flushed; -7 out of memory;
// -8 a key's header is out of range, or a key has fewer bytes left than its pass needs.
// REQUIRES: envelope, userName and keyFolder non-null; data non-null unless length is 0.
[[nodiscard]] Status crypterbinaireMem2(MessageEnvelope* envelope, const uint8_t* data,
                                        size_t length, uint8_t** result, size_t* resultLength,
                                        const char* userName, const char* keyFolder,
                                        int32_t trace, KeyUseReport* report = nullptr);

// crypterbinaireInPlace is crypterbinaireMem2 on a block the caller made: |block| holds 448 bytes
// of room, then the data, and is enciphered where it lies. On failure it holds nothing.
[[nodiscard]] Status crypterbinaireInPlace(MessageEnvelope* envelope, EnvelopeBuffer* block,
                                           const char* userName, const char* keyFolder,
                                           int32_t trace, KeyUseReport* report = nullptr);

// decrypterbinaireMem2 removes both layers of a double block, each with the key its block header
// names inside |keyFolder|, which it sets as |envelope|'s key folder. The caller's bytes are not
// changed. On success *result holds length - 448 bytes (null when that is 0), freed by the caller
// with the envelope's Free; on failure *result is null and *resultLength 0. Key files are only
// read. Which keys the headers name is not checked.
// Status: 0; -4 fewer than 224 bytes in a layer (a single block fails in the second pass);
// -5 a named key is missing; -6 a header's version is not 1; -1, -7, -8 as the pad cipher.
[[nodiscard]] Status decrypterbinaireMem2(MessageEnvelope* envelope, const uint8_t* data,
                                          size_t length, uint8_t** result, size_t* resultLength,
                                          const char* keyFolder, int32_t trace);

// decrypterbinaireInPlace is decrypterbinaireMem2 on a block the caller hands over in |block|
// (a buffer of |envelope|): the layers are removed where the block lies, and |block| then holds
// the data (no buffer when there is none); on failure it holds nothing.
[[nodiscard]] Status decrypterbinaireInPlace(MessageEnvelope* envelope, EnvelopeBuffer* block,
                                             const char* keyFolder, int32_t trace);

}  // namespace korvalin
