// Paths joined into a buffer of fixed room: the key file's path, the unpacker's outputs.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace korvalin {

// JoinWithin writes |parts| one after the other, then a NUL, into |out|, which has room for
// |maximum| bytes and the NUL. A folder part carries its own separator. False, with |out| the
// empty text, when the whole is longer than |maximum| or a part holds a NUL byte (the path would
// then name another file).
bool JoinWithin(std::initializer_list<std::string_view> parts, size_t maximum, char* out);

}  // namespace korvalin
