// Makes the fake card's RSA key and its self-signed certificate, and writes both as DER byte
// arrays into a C++ include file: make_fake_card_keys OUTPUT. Run at build time, so that no key
// material is kept in the repository.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

namespace {

bool WriteArray(std::FILE* out, const char* name, const unsigned char* bytes, int n) {
  if (std::fprintf(out, "static const unsigned char %s[] = {", name) < 0) return false;
  for (int i = 0; i < n; ++i) {
    if (std::fprintf(out, "%s0x%02x,", i % 16 == 0 ? "\n  " : " ", bytes[i]) < 0) return false;
  }
  return std::fprintf(out, "\n};\n") >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fake_card_keys OUTPUT\n");
    return 2;
  }
  // 1,024 bits: the signature is 128 bytes, as on the cards the signer was made for.
  EVP_PKEY* key = EVP_RSA_gen(1024);
  X509* cert = X509_new();
  X509_NAME* name = X509_NAME_new();
  bool ok = key != nullptr && cert != nullptr && name != nullptr;
  ok = ok && X509_set_version(cert, 2) == 1 &&
       ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(cert), 20L * 365 * 24 * 3600) != nullptr;
  const auto add = [&](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
  };
  ok = ok && add("C", "FR") && add("O", "Korvalin test card") && add("CN", "Dr Jeanne Martin");
  ok = ok && X509_set_subject_name(cert, name) == 1 && X509_set_issuer_name(cert, name) == 1 &&
       X509_set_pubkey(cert, key) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
  unsigned char* keyDer = nullptr;
  unsigned char* certDer = nullptr;
  const int keyLength = ok ? i2d_PrivateKey(key, &keyDer) : -1;
  const int certLength = ok ? i2d_X509(cert, &certDer) : -1;
  ok = ok && keyLength > 0 && certLength > 0;
  std::FILE* out = ok ? std::fopen(argv[1], "w") : nullptr;
  ok = out != nullptr && std::fprintf(out, "// Made at build time; not kept in the repository.\n") >= 0 &&
       WriteArray(out, "kFakeCardKeyDer", keyDer, keyLength) &&
       WriteArray(out, "kFakeCardCertificateDer", certDer, certLength);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  OPENSSL_free(keyDer);
  OPENSSL_free(certDer);
  X509_NAME_free(name);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    std::fprintf(stderr, "make_fake_card_keys: cannot make the key and certificate\n");
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
