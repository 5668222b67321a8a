// Names of the statuses a card library returns, for messages. The signer passes them up
// unchanged; the numbers mean what the library that returned them says.
#pragma once

#include <cstdint>
#include <string>

namespace korvalin {

// CardStatusName names a non-zero card library status: the PKCS#11 card library's own statuses
// (1101 to 1121), then the smart card's ISO 7816 status words that card libraries pass on
// (0x63Cx a wrong PIN with x tries left, 0x6983 a blocked PIN, ...). A number neither list holds
// gives "card library status" and its hexadecimal form.
std::string CardStatusName(uint16_t status);

}  // namespace korvalin
