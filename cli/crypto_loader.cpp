#include "cli/crypto_loader.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#define KORVALIN_TEXT(x) #x
#define KORVALIN_SONAME(major) "libcrypto.so." KORVALIN_TEXT(major)

namespace korvalin::cli {

namespace {

template <typename F>
bool Find(void* library, const char* name, F* to) {
  *to = reinterpret_cast<F>(::dlsym(library, name));
  return *to != nullptr;
}

}  // namespace

const Crypto* LoadCrypto(const char** why) {
  static Crypto crypto;
  static const char* failure = nullptr;
  static const bool loaded = [] {
    void* library = ::dlopen(KORVALIN_SONAME(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      failure = ::dlerror();
      return false;
    }
#define KORVALIN_FIND(name) Find(library, #name, &crypto.name)
    const bool all = KORVALIN_FIND(BIO_new_mem_buf) && KORVALIN_FIND(BIO_free) &&
                     KORVALIN_FIND(PEM_read_bio_X509) && KORVALIN_FIND(d2i_X509) &&
                     KORVALIN_FIND(X509_free) && KORVALIN_FIND(X509_NAME_oneline) &&
                     KORVALIN_FIND(X509_get_subject_name) && KORVALIN_FIND(X509_get0_pubkey) &&
                     KORVALIN_FIND(EVP_PKEY_CTX_new) && KORVALIN_FIND(EVP_PKEY_CTX_free) &&
                     KORVALIN_FIND(EVP_PKEY_verify_init) && KORVALIN_FIND(EVP_PKEY_CTX_set_rsa_padding) &&
                     KORVALIN_FIND(EVP_PKEY_CTX_set_signature_md) && KORVALIN_FIND(EVP_PKEY_verify) &&
                     KORVALIN_FIND(EVP_sha1);
#undef KORVALIN_FIND
    if (!all) failure = "a libcrypto function is missing";
    return all;
  }();
  if (why != nullptr) *why = failure;
  return loaded ? &crypto : nullptr;
}

}  // namespace korvalin::cli
