// The envelope's transfer conversion between Windows and the Macintosh: Windows-1252 text with
// CR LF line ends, as the host application holds it, to the Mac OS Roman text with CR line ends
// that travels inside a message, and back.
#include "engine/byte_kernels.h"
#include "engine/envelope.h"

namespace korvalin {

// The conversion loops themselves (WinToMacCopy, MacToWinLength, MacToWinCopy) are in
// engine/byte_kernels.cpp, in a portable and an SSE2 form.

Status EnvelopeBase::WinToMac(uint8_t** buffer, size_t* length) {
  *length = WinToMacCopy(*buffer, *length, *buffer);
  return kStatusOk;
}

Status EnvelopeBase::MacToWin(uint8_t** buffer, size_t* length) {
  uint8_t* p = *buffer;
  const size_t n = *length;
  const size_t total = MacToWinLength(p, n);
  if (total == n) {
    // Without a carriage return every byte stays where it is: the conversion works in place.
    MacToWinCopy(p, n, p);
    return kStatusOk;
  }
  if (total > kMaxBufferSize) return kStatusNoMemory;
  uint8_t* grown = AllocUnfilled(total);
  if (grown == nullptr) return kStatusNoMemory;
  MacToWinCopy(p, n, grown);
  Free(buffer, n);
  *buffer = grown;
  *length = total;
  return kStatusOk;
}

}  // namespace korvalin
