// The plain message's layout: the body, the destinations block between "#DESTBEGIN#" and
// "#DESTEND#", then the parameter. Built by the encryption driver, cut apart by the decryption
// driver.
#include <cstring>

#include "engine/envelope.h"

namespace korvalin {

Status MessageEnvelope::BuildDestinations(const uint8_t* text, size_t length, uint8_t** out,
                                          size_t* outLength, std::string_view to,
                                          std::string_view cc, std::string_view bcc,
                                          std::string_view suffix) {
  *out = nullptr;
  *outLength = 0;
  const std::string_view parts[] = {{reinterpret_cast<const char*>(text), length},
                                    kDestBegin, to, ",", cc, ",", bcc, kDestEnd, suffix};
  size_t total = 0;
  for (std::string_view part : parts) {
    if (part.size() > kMaxBufferSize - total) return kStatusNoMemory;
    total += part.size();
  }
  uint8_t* buffer = AllocUnfilled(total);
  if (buffer == nullptr) return kStatusNoMemory;
  size_t cursor = 0;
  for (std::string_view part : parts) PutBytes(part.data(), part.size(), buffer, &cursor, kPutWrite);
  *out = buffer;
  *outLength = total;
  return kStatusOk;
}

size_t MessageEnvelope::BodyLength(const uint8_t* text, size_t length) {
  const int64_t at = FindFirst(text, length, kDestBegin);
  return at < 0 ? length : static_cast<size_t>(at);
}

}  // namespace korvalin
