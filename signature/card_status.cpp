/*
 * Turns a status number into message text by trying the most specific source first: the PKCS#11
 * library's own names, then the wrong-PIN family, then fixed smart card words, and last the number
 * in hexadecimal.
 */
#include "signature/card_status.h"

#include <cstdio>

#include "signature/pkcs11/pkcs11_card_status.h"

namespace korvalin {

std::string CardStatusName(uint16_t status) {
  if (const char* name = pkcs11::CardLibraryStatusName(status)) return name;
  // The low four bits carry the count, so the mask leaves them out of the match: 0x63C2 gives
  // "wrong PIN, 2 tries left".
  if ((status & 0xFFF0) == 0x63C0) {
    const unsigned tries = status & 0x0F;
    if (tries == 0) return "wrong PIN, no try left";
    return "wrong PIN, " + std::to_string(tries) + (tries == 1 ? " try left" : " tries left");
  }
  switch (status) {
    case 0x6983: return "PIN blocked";
    case 0x6984: return "PIN or key data invalidated";
    case 0x6982: return "PIN not presented (security status not satisfied)";
    case 0x6985: return "conditions of use not satisfied";
    case 0x6A80: return "incorrect data";
    case 0x6A82: return "file or application not found";
    case 0x6A88: return "referenced data not found";
    case 0x6700: return "wrong length";
    case 0x6D00: return "instruction not supported";
    case 0x6E00: return "class not supported";
    case 0x6F00: return "card error without diagnosis";
    case 0x6581: return "card memory failure";
    default: break;
  }
  char hex[16];
  // Four digits at least, zero-padded: 0x12 prints as 0x0012.
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(status));
  return std::string("card library status ") + hex;
}

}  // namespace korvalin
