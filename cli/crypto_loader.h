// The libcrypto functions that `korvalin verify` needs, loaded on its first call. The command is
// not linked with libcrypto, so every other subcommand starts without loading and initialising it.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace korvalin::cli {

struct Crypto {
  decltype(&::BIO_new_mem_buf) BIO_new_mem_buf;
  decltype(&::BIO_free) BIO_free;
  decltype(&::PEM_read_bio_X509) PEM_read_bio_X509;
  decltype(&::d2i_X509) d2i_X509;
  decltype(&::X509_free) X509_free;
  decltype(&::X509_NAME_oneline) X509_NAME_oneline;
  decltype(&::X509_get_subject_name) X509_get_subject_name;
  decltype(&::X509_get0_pubkey) X509_get0_pubkey;
  decltype(&::EVP_PKEY_CTX_new) EVP_PKEY_CTX_new;
  decltype(&::EVP_PKEY_CTX_free) EVP_PKEY_CTX_free;
  decltype(&::EVP_PKEY_verify_init) EVP_PKEY_verify_init;
  decltype(&::EVP_PKEY_CTX_set_rsa_padding) EVP_PKEY_CTX_set_rsa_padding;
  decltype(&::EVP_PKEY_CTX_set_signature_md) EVP_PKEY_CTX_set_signature_md;
  decltype(&::EVP_PKEY_verify) EVP_PKEY_verify;
  decltype(&::EVP_sha1) EVP_sha1;
};

// LoadCrypto loads libcrypto (the major version the command was built against) and finds every
// function above; null, with the loader's reason in |why|, when any is missing.
const Crypto* LoadCrypto(const char** why);

}  // namespace korvalin::cli
