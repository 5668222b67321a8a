// The plain message's layout: the body, the destinations block between "#DESTBEGIN#" and
// "#DESTEND#", then the parameter. Built by the encryption driver, cut apart by the decryption
// driver.
#include <cstring>

#include "base/byte_writer.h"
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
  // Measured first, up to the largest buffer, then written into exactly that many bytes.
  auto write = [&parts](ByteWriter* w) {
    for (std::string_view part : parts) w->WriteBytes(part.data(), part.size());
  };
  ByteWriter measure = ByteWriter::MeasuringUpTo(kMaxBufferSize);
  write(&measure);
  if (!measure.ok()) return kStatusNoMemory;
  const size_t total = measure.written();
  uint8_t* buffer = AllocUnfilled(total);
  if (buffer == nullptr) return kStatusNoMemory;
  ByteWriter w(buffer, total);
  write(&w);
  *out = buffer;
  *outLength = total;
  return kStatusOk;
}

size_t MessageEnvelope::BodyLength(const uint8_t* text, size_t length) {
  const int64_t at = FindFirst(text, length, kDestBegin);
  return at < 0 ? length : static_cast<size_t>(at);
}

}  // namespace korvalin
