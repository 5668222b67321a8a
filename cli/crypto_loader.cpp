#include "cli/crypto_loader.h"

#include <openssl/opensslv.h>

#include "platform/library.h"

// The build names the system's file of libcrypto around its major version: "libcrypto.so." and
// "" on Linux, "libcrypto-" and ".dll" on Windows.
#define KORVALIN_TEXT(x) #x
#define KORVALIN_CRYPTO_NAME(major) \
  KORVALIN_CRYPTO_PREFIX KORVALIN_TEXT(major) KORVALIN_CRYPTO_SUFFIX

namespace korvalin::cli {

const Crypto* LoadCrypto(const char** why) {
  static Crypto crypto;
  static const char* failure = nullptr;
  static const bool loaded = [] {
    platform::SharedLibrary library;
    if (library.OpenSystem(KORVALIN_CRYPTO_NAME(OPENSSL_VERSION_MAJOR)) != 0) {
      failure = KORVALIN_CRYPTO_NAME(OPENSSL_VERSION_MAJOR) " is not installed or does not load";
      return false;
    }
#define KORVALIN_FIND(name) library.Find(#name, &crypto.name)
    const bool all = KORVALIN_FIND(BIO_new_mem_buf) && KORVALIN_FIND(BIO_free) &&
                     KORVALIN_FIND(PEM_read_bio_X509) && KORVALIN_FIND(d2i_X509) &&
                     KORVALIN_FIND(X509_free) && KORVALIN_FIND(X509_NAME_oneline) &&
                     KORVALIN_FIND(X509_get_subject_name) && KORVALIN_FIND(X509_get0_pubkey) &&
                     KORVALIN_FIND(EVP_PKEY_CTX_new) && KORVALIN_FIND(EVP_PKEY_CTX_free) &&
                     KORVALIN_FIND(EVP_PKEY_verify_init) && KORVALIN_FIND(EVP_PKEY_CTX_set_rsa_padding) &&
                     KORVALIN_FIND(EVP_PKEY_CTX_set_signature_md) && KORVALIN_FIND(EVP_PKEY_verify) &&
                     KORVALIN_FIND(EVP_sha1);
#undef KORVALIN_FIND
    if (!all) {
      failure = "a libcrypto function is missing";
      return false;
    }
    // Loaded for the rest of the run: the functions found stay valid, and the library's own
    // clean-up at exit finds its code still there.
    library.KeepLoaded();
    return true;
  }();
  if (why != nullptr) *why = failure;
  return loaded ? &crypto : nullptr;
}

}  // namespace korvalin::cli
