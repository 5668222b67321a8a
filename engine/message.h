// The message drivers: a plain message text with its recipients becomes the encrypted message
// text that goes into a mail, and back.
//
// engine/ holds key files and their use, the envelope, the pad cipher, the text armour and the
// message pipelines built on them; it uses base/ and platform/ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/status.h"
#include "engine/key_use.h"

namespace korvalin {

// EncryptMessage encrypts |message| for its recipients under the master key and then the user
// key of the current year, both in keyFolder + "Clefs" + separator, and hands out in *out the
// encrypted message text: the two key comment lines, an empty line and the armour block,
// NUL-terminated. Every input is a NUL-terminated byte text; |param| is empty for a message
// without a caller's parameter. On failure *out is null. The caller releases *out with
// ReleaseMessageText.
// The master pass takes as many key bytes as the converted text has, the user pass 224 more.
// Both keys are checked before either is used: on any failure before the first pass, including
// a missing user key, neither key file changes. |report|, when not null, receives the key files
// and the bytes each pass needed and had left (see KeyUseReport), on success and on failure.
// Status: 0; -43 a key file of the year is missing (or its path does not fit); -1 a key file
// cannot be locked, read, rewritten or flushed; -7 out of memory; -8 a key's length or position
// is out of range, or a key has fewer bytes left than its pass needs.
[[nodiscard]] Status EncryptMessage(const char* message, char** out, const char* userName,
                                    const char* keyFolder, const char* to, const char* cc,
                                    const char* bcc, const char* param,
                                    KeyUseReport* report = nullptr);

// MessageTextSink takes the next piece of an encrypted message text; false stops the call.
using MessageTextSink = std::function<bool(const uint8_t* text, size_t n)>;

// EncryptMessageTo is EncryptMessage with the text handed to |sink| in pieces, in order, once
// both passes are done, in place of one buffer: memory stays near the size of the message.
// |message| is taken whole, NUL bytes included. -1 also when the sink refused a piece (the keys
// are used by then, as for any text that never reaches its recipient).
[[nodiscard]] Status EncryptMessageTo(std::string_view message, std::string_view userName,
                                      std::string_view keyFolder, std::string_view to,
                                      std::string_view cc, std::string_view bcc,
                                      std::string_view param, KeyUseReport* report,
                                      const MessageTextSink& sink);

// DecryptMessage finds the armour block in |text|, removes both layers with the key files their
// block headers name in keyFolder, and hands out the body (the bytes before the first
// "#DESTBEGIN#") and the tail (from "#DESTBEGIN#" to the end, or the empty text), both
// NUL-terminated, with Windows letters and CR LF line ends. Key files are only read.
// Status: 0; -3 the armour is damaged; -4 no armour block or a block too short; -5 a named key
// file is missing; -6 unsupported block version; -1 a key file cannot be read; -7 out of memory.
// On failure both outputs are null. The caller releases both with ReleaseMessageText.
[[nodiscard]] Status DecryptMessage(const char* text, char** body, const char* keyFolder,
                                    char** tail);

// DecryptMessageText is DecryptMessage for a text given with its length: it ends at its first
// NUL byte, if any, as a NUL-terminated text would.
[[nodiscard]] Status DecryptMessageText(std::string_view text, char** body,
                                        const char* keyFolder, char** tail);

// DecryptMessageStreamed is DecryptMessageText with the body handed to |body| in pieces, in
// order, in place of one text, as it is made while the armour is decoded and both layers
// removed: each piece holds whole CR LF pairs, and memory stays the same for any size. The
// pieces come before the check value is known, so the caller holds them (a staged file) until
// the status is 0; *tail is handed out only then (the caller releases it with
// ReleaseMessageText). -1 also when |body| refused a piece, -7 when memory ran short; on any
// failure *tail is null.
[[nodiscard]] Status DecryptMessageStreamed(std::string_view text, const char* keyFolder,
                                            const MessageTextSink& body, char** tail);

// ReleaseMessageText wipes and frees a text handed out by the drivers and sets *text to null.
void ReleaseMessageText(char** text);

}  // namespace korvalin
