// The case tables that the plug-in's methods are checked against on every platform: by the
// GoogleTest suites through the host double, and by the Windows test program under Wine. Header
// only and free of GoogleTest, like method_declarations.h.
#pragma once

#include <cstdint>
#include <string>

namespace korvalin::testing {

// A message through RBKorvaliner and back through RBKorDecrypter(Param).
struct MessageRoundTrip {
  const char* what;
  std::string message;
  std::string body;  // what the recipient reads
};

inline const MessageRoundTrip kMessageRoundTrips[] = {
    {"plain", "Bonjour docteur", "Bonjour docteur"},
    {"empty", "", ""},
    {"accents", "\xE9t\xE9 \xE0 l'h\xF4pital, fa\xE7on, \x9C" "uvre, 37\xB0",
     "\xE9t\xE9 \xE0 l'h\xF4pital, fa\xE7on, \x9C" "uvre, 37\xB0"},
    {"CR LF line ends", "ligne 1\r\nligne 2\r\n\r\nfin", "ligne 1\r\nligne 2\r\n\r\nfin"},
    {"lone CR line ends", "ligne 1\rligne 2\r", "ligne 1\r\nligne 2\r\n"},
    {"lone LF line ends", "ligne 1\nligne 2\n", "ligne 1ligne 2"},
    {"mixed line ends", "a\r\n\nb\rc", "a\r\nb\r\nc"},
    {"text ends at its first NUL", std::string("avant\0apr\xE8s", 11), "avant"},
    {"a long text", std::string(20000, 'x') + "\r\nfin", std::string(20000, 'x') + "\r\nfin"},
};

// A text through RBSha1 and RBHexadecimal; null where that method is not checked.
struct DigestCase {
  std::string input;
  const char* sha1;
  const char* hex;
};

inline const DigestCase kDigestCases[] = {
    {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", ""},
    {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D", "616263"},
    {"aZ", nullptr, "615A"},
    {"\x41\x7A", nullptr, "417A"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983E441C3BD26EBAAE4AA1F95129E5E54670F1", nullptr},
    {std::string("abc\0def", 7), "A9993E364706816ABA3E25717850C26C9CD0D89D", "616263"},  // ends at the NUL
    {"\xE9\xFF", nullptr, "E9FF"},
};

// A text through RBTest, the Base64 round trip in its fixed areas: its status and what comes back.
struct Base64AreaCase {
  std::string input;
  int32_t status;
  std::string result;
};

inline const Base64AreaCase kBase64AreaCases[] = {
    {"ABCDE", 0, "ABCDE"},
    {"ABCDEFGH", 0, std::string("ABCDE\0GH", 8)},
    {"", 0, ""},
    {std::string(375, 'x'), 0, std::string(5, 'x') + std::string(1, '\0') + std::string(369, 'x')},
    {std::string(376, 'x'), -2, ""},  // its Base64 text would not fit the 500-byte area
    {std::string(5000, 'x'), -2, ""},
};

}  // namespace korvalin::testing
