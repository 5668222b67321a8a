/*
 * Splits a signed text into body, holder and Base64 signature, then checks an RSA PKCS#1 v1.5
 * signature over the SHA-1 digest of the normalised body with the certificate's public key.
 * Results build up in one RecipientView, so a failure at a later step still returns the parts
 * already found. A caller tells a missing block from a failed signature by comparing wellFormed
 * with verifies.
 */
#include "tests/signature/recipient.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "signature/card_signer.h"

namespace korvalin::testing {

RecipientView RecipientCheck(const std::string& signedText, const std::vector<uint8_t>& certDer) {
  RecipientView view;
  const std::string start = "\r\n-KorSign-\r\nM0N0V001:";
  const std::string end = "\r\n-finSign-\r\n";
  // Searching from the end picks the last block, so an earlier block stays part of the text.
  const size_t at = signedText.rfind(start);
  if (at == std::string::npos || signedText.size() < end.size() ||
      signedText.compare(signedText.size() - end.size(), end.size(), end) != 0) {
    return view;
  }
  const size_t holderAt = at + start.size();
  const size_t holderEnd = signedText.find("\r\n", holderAt);
  const size_t base64End = signedText.size() - end.size();
  if (holderEnd == std::string::npos || holderEnd > base64End) return view;
  view.text = signedText.substr(0, at);
  view.holder = signedText.substr(holderAt, holderEnd - holderAt);
  view.base64 = signedText.substr(holderEnd + 2, base64End - holderEnd - 2);
  view.wellFormed = true;

  // Eight characters give 8 / 4 * 3 + 3 = 9 bytes of room; for "QUJDRA==" the decoder returns 6
  // and the two '=' bring n down to 4.
  std::vector<uint8_t> signature(view.base64.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(signature.data(), reinterpret_cast<const unsigned char*>(view.base64.data()),
                          static_cast<int>(view.base64.size()));
  if (n < 0) return view;
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (size_t i = view.base64.size(); i > 0 && view.base64[i - 1] == '='; --i) --n;
  signature.resize(static_cast<size_t>(n));

  std::vector<char> normalised(view.text.size() + 1);
  size_t normalisedLength = 0;
  (void)NormalizeForDigest(view.text.data(), view.text.size(), normalised.data(),
                           &normalisedLength);
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(normalised.data()), normalisedLength, digest);

  const unsigned char* p = certDer.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  if (cert == nullptr) return view;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr);
  // EVP_PKEY_verify gives 0 for a mismatch and a negative value for an error, so only 1 counts.
  view.verifies = ctx != nullptr && EVP_PKEY_verify_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) > 0 &&
                  EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest,
                                  sizeof digest) == 1;
  EVP_PKEY_CTX_free(ctx);
  X509_free(cert);
  return view;
}

}  // namespace korvalin::testing
