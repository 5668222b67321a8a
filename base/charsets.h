// Conversion of the few single-byte character sets that mail names come in to UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvalin {

enum class Charset {
  Unknown,
  Utf8,
  Latin1,       // ISO-8859-1 (and US-ASCII)
  Latin9,       // ISO-8859-15
  Windows1252,
};

// CharsetByName recognises a charset label ("utf-8", "UTF8", "iso-8859-1", "latin1",
// "us-ascii", "iso-8859-15", "windows-1252", "cp1252"), ignoring ASCII case; Unknown otherwise.
Charset CharsetByName(std::string_view name);

// ToUtf8 converts |text| from |from| into |out| (|capacity| bytes) and returns the length
// written. Utf8 and Unknown are copied unchanged; a single-byte set becomes UTF-8, at most three
// bytes per input byte (bytes that Windows-1252 leaves undefined stay their Latin-1 letters).
// A character that does not fit whole is left out with everything after it, so the result is
// never cut inside a character. Nothing is written past |capacity|; no NUL is added.
size_t ToUtf8(Charset from, std::string_view text, char* out, size_t capacity);

}  // namespace korvalin
