/*
 * Measures the parts before copying any, so a refused join writes only the NUL.
 */
#include "base/path_join.h"

#include <cstring>

namespace korvalin {

bool JoinWithin(std::initializer_list<std::string_view> parts, size_t maximum, char* out) {
  size_t total = 0;
  for (const std::string_view part : parts) {
    // total never exceeds maximum, so the subtraction cannot wrap: with maximum 10 and total 7, a
    // 4-byte part fails.
    if (part.find('\0') != std::string_view::npos || part.size() > maximum - total) {
      out[0] = '\0';
      return false;
    }
    total += part.size();
  }
  char* at = out;
  for (const std::string_view part : parts) {
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  *at = '\0';
  return true;
}

}  // namespace korvalin
