// Taking a signed text apart: the text that was signed, the holder text and the Base64 signature
// of the signature block that CardSigner::SignText appends (see card_signer.h).
#pragma once

#include <string_view>

#include "base/status.h"

namespace korvalin {

struct SignedTextParts {
  std::string_view text;       // the text as it was signed, before "\r\n-KorSign-\r\n"
  std::string_view holder;     // what follows "M0N0V001:" on its line
  std::string_view signature;  // the Base64 line
};

// SplitSignedText finds the signature block that ends |signedText| (the last "\r\n-KorSign-\r\n"
// whose block runs to "\r\n-finSign-\r\n" at the very end) and points |parts| into it.
// Status: 0; -4 when the text does not end with a well-formed block. The views point into
// |signedText|.
[[nodiscard]] Status SplitSignedText(std::string_view signedText, SignedTextParts* parts);

}  // namespace korvalin
