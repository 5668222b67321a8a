// A recipient's check of a signed text, made independently of the signer's own code paths
// except for the normalisation rules, which a recipient must share: take the block apart,
// Base64-decode the signature, normalise the text, digest it and check the signature against
// the certificate with libcrypto.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::testing {

struct RecipientView {
  bool wellFormed = false;  // the text ends with a signature block
  bool verifies = false;    // the signature matches the text and the certificate
  std::string text;         // the text before the block
  std::string holder;       // after "M0N0V001:"
  std::string base64;
};

RecipientView RecipientCheck(const std::string& signedText, const std::vector<uint8_t>& certDer);

}  // namespace korvalin::testing
