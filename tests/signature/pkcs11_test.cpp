// The PKCS#11 card library against SoftHSM2: each test makes a token in its own folder, puts a
// fresh RSA key and its certificate on it, and goes through the plug-in (and the command line)
// with KORVALIN_CARD_LIBRARY naming our PKCS#11 card library. Signatures are checked by a
// recipient's libcrypto check, by `korvalin verify` and by the openssl program.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/pkcs11.h>
#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "signature/card_library.h"
#include "signature/card_signer.h"
#include "signature/pkcs11/certificate.h"
#include "signature/pkcs11/pkcs11_card_status.h"
#include "tests/host/plugin_fixture.h"
#include "tests/signature/recipient.h"
#include "tests/support/hex_text.h"
#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

using namespace korvalin::pkcs11;

constexpr char kUserPin[] = "1234";
constexpr char kTokenLabel[] = "korvalin-test";
// "Dr Hélène Durand" in UTF-8 in the certificate, in the Windows Western code page on the card.
constexpr char kHolderUtf8[] = "Dr H\xC3\xA9l\xC3\xA8ne Durand";
constexpr char kHolder1252[] = "Dr H\xE9l\xE8ne Durand";

// Quote makes one shell word of |text|.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SoftHsmModule is the installed SoftHSM2 module that this process can load (an ELF file of its
// own word size: a 32-bit test program cannot load Debian's 64-bit module), or empty, with the
// reason in *why, when there is none.
std::string SoftHsmModule(std::string* why) {
  *why = "softhsm2 is not installed (softhsm2-util and libsofthsm2.so): the PKCS#11 card library is not tested";
  if (Shell("command -v softhsm2-util >/dev/null 2>&1") != 0) return {};
  constexpr uint8_t kElfClass = sizeof(void*) == 8 ? 2 : 1;  // e_ident[EI_CLASS]
  for (const char* path : {KORVALIN_SOFTHSM2_MODULE, "/usr/lib/softhsm/libsofthsm2.so",
                           "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
                           "/usr/lib/i386-linux-gnu/softhsm/libsofthsm2.so",
                           "/usr/local/lib/softhsm/libsofthsm2.so"}) {
    if (path[0] == '\0') continue;
    const std::string module = ReadFile(path);
    if (module.size() > 4 && static_cast<uint8_t>(module[4]) == kElfClass) return path;
    if (!module.empty()) {
      *why = "softhsm2's module is not of this program's word size (" + std::to_string(8 * sizeof(void*)) +
             " bits): the PKCS#11 card library is not tested";
    }
  }
  return {};
}

// An RSA key and its self-signed certificate, made for one test.
struct Identity {
  std::vector<uint8_t> certificateDer;
  std::string keyPem;     // PKCS#8, as softhsm2-util imports it
  std::string publicPem;  // for the openssl program
};

// MakeIdentity makes a key and a certificate for |commonNameUtf8| (none when null), with the key
// usage and extended key usage extensions given in OpenSSL's configuration words (none when null).
Identity MakeIdentity(const char* commonNameUtf8, const char* keyUsage = nullptr,
                      const char* extendedKeyUsage = nullptr) {
  Identity id;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (key == nullptr || cert == nullptr) return id;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 17);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Cabinet Korvalin"), -1, -1, 0);
  if (commonNameUtf8 != nullptr) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonNameUtf8), -1, -1, 0);
  }
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  for (auto [nid, value] : {std::pair{NID_key_usage, keyUsage},
                            std::pair{NID_ext_key_usage, extendedKeyUsage}}) {
    if (value == nullptr) continue;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return id;
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return id;

  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.get(), &der);
  if (n > 0) id.certificateDer.assign(der, der + n);
  OPENSSL_free(der);
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
  };
  id.keyPem = pem([&](BIO* b) {
    PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  id.publicPem = pem([&](BIO* b) { PEM_write_bio_PUBKEY(b, key.get()); });
  return id;
}

// DigestOf is the |md| digest of |text|.
std::vector<uint8_t> DigestOf(const EVP_MD* md, const std::string& text) {
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &n, md, nullptr);
  digest.resize(n);
  return digest;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class Pkcs11CardTest : public PluginTest {
 protected:
  void SetUp() override {
    std::string why;
    module_ = SoftHsmModule(&why);
    if (module_.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(Shell("command -v pkcs11-tool >/dev/null 2>&1"), 0)
        << "pkcs11-tool (package opensc) puts the certificates on the test tokens";
    ASSERT_TRUE(WriteFile(dir_.path() + "softhsm2.conf",
                          "directories.tokendir = " + dir_.path() + "tokens\n" +
                              "objectstore.backend = file\nlog.level = ERROR\n"));
    ASSERT_EQ(Shell("mkdir " + Quote(dir_.path() + "tokens")), 0);
    setenv("SOFTHSM2_CONF", (dir_.path() + "softhsm2.conf").c_str(), 1);
    setenv("KORVALIN_CARD_LIBRARY", KORVALIN_PKCS11_CARD_PATH, 1);
    setenv("KORVALIN_PKCS11_MODULE", module_.c_str(), 1);
    unsetenv("KORVALIN_PKCS11_TOKEN");
    holder_ = MakeIdentity(kHolderUtf8);
    ASSERT_FALSE(holder_.certificateDer.empty());
    ASSERT_NO_FATAL_FAILURE(MakeToken(kTokenLabel, &holder_));
    PluginTest::SetUp();
  }

  // Every test ends with the connection closed, so the next one starts the module afresh with
  // its own token folder.
  void TearDown() override {
    if (!module_.empty()) (void)host_.Call("RBSignKill", {});
    for (const char* name : {"SOFTHSM2_CONF", "KORVALIN_CARD_LIBRARY", "KORVALIN_PKCS11_MODULE",
                             "KORVALIN_PKCS11_TOKEN"}) {
      unsetenv(name);
    }
  }

  // MakeToken initialises a token labelled |label| with the user PIN 1234 and, with an
  // identity, imports its key and certificate under one CKA_ID.
  void MakeToken(const char* label, const Identity* identity) {
    ASSERT_EQ(Run("softhsm2-util --init-token --free --label " + Quote(label) +
                  " --pin 1234 --so-pin 12345678"),
              0)
        << err();
    if (identity != nullptr) {
      ASSERT_NO_FATAL_FAILURE(Import(label, *identity, "4b01", "holder"));
    }
  }

  // Import puts the identity's key and certificate on the token under the CKA_ID |id| (hex) and
  // the label |objectLabel|.
  void Import(const char* label, const Identity& identity, const char* id,
              const char* objectLabel) {
    ASSERT_TRUE(WriteFile(dir_.path() + "key.pem", identity.keyPem));
    ASSERT_TRUE(WriteFile(dir_.path() + "cert.der", std::string(identity.certificateDer.begin(),
                                                                identity.certificateDer.end())));
    ASSERT_EQ(Run("softhsm2-util --import " + Path("key.pem") + " --token " + Quote(label) +
                  " --label " + Quote(objectLabel) + " --id " + id + " --pin 1234"),
              0)
        << err();
    ASSERT_EQ(Run("pkcs11-tool --module " + Quote(module_) + " --token-label " + Quote(label) +
                  " --login --pin 1234 --write-object " + Path("cert.der") + " --type cert --id " +
                  id + " --label " + Quote(objectLabel)),
              0)
        << err();
    ASSERT_EQ(std::remove((dir_.path() + "key.pem").c_str()), 0);
  }

  // OpenWithPin opens a connection of |card| directly and presents the PIN on it.
  CardHandle OpenWithPin(CardLibrary& card) {
    uint8_t value[kCardValueSize];
    uint8_t output = 0;
    CardHandle handle = 0;
    EXPECT_EQ(card.open("CPS", "KORSIGN-0", value, &handle, &output), 0);
    uint8_t context[kCardContextSize] = {};
    uint16_t statusWord = 0;
    EXPECT_EQ(card.presentPin(handle, kUserPin, context, &statusWord), 0);
    return handle;
  }
  static CardStatus Close(CardLibrary& card, CardHandle handle) {
    uint8_t value[kCardValueSize];
    return card.close(handle, value);
  }
  // Answer runs ordinal 34 on |data|; *answer receives the answer.
  static CardStatus Answer(CardLibrary& card, CardHandle handle, const std::vector<uint8_t>& data,
                           std::vector<uint8_t>* answer) {
    answer->assign(kCardAnswerCapacity, 0);
    uint16_t length = kCardAnswerCapacity;
    uint8_t context[kCardContextSize] = {};
    uint16_t statusWord = 0;
    const CardStatus status = card.answer(handle, static_cast<uint16_t>(data.size()), data.data(),
                                          &length, answer->data(), context, &statusWord);
    answer->resize(status == 0 ? length : 0);
    return status;
  }
  static CardStatus Sign(CardLibrary& card, CardHandle handle) {
    const uint8_t digest[20] = {1, 2, 3};
    uint8_t signature[kSignatureCapacity];
    uint16_t length = sizeof signature;
    uint8_t context[kCardContextSize] = {};
    uint16_t statusWord = 0;
    return card.sign(handle, 20, digest, &length, signature, context, &statusWord);
  }
  static std::vector<uint8_t> ReadCertificate(CardLibrary& card, CardHandle handle, char selector) {
    std::vector<uint8_t> der(kCertificateCapacity);
    uint16_t length = kCertificateCapacity;
    uint8_t context[kCardContextSize] = {};
    uint16_t statusWord = 0;
    if (card.readCertificate(handle, selector, &length, der.data(), context, &statusWord) != 0) {
      return {};
    }
    der.resize(length);
    return der;
  }
  // OpensslVerifies tells whether the openssl program accepts |signature| as the SHA-1 signature
  // of |text| by the public key |publicPem|.
  bool OpensslVerifies(const std::string& text, const std::vector<uint8_t>& signature,
                       const std::string& publicPem) {
    EXPECT_TRUE(WriteFile(dir_.path() + "claimed", text));
    EXPECT_TRUE(WriteFile(dir_.path() + "claimed.sig", std::string(signature.begin(), signature.end())));
    EXPECT_TRUE(WriteFile(dir_.path() + "claimed.pem", publicPem));
    return Run("openssl dgst -sha1 -verify claimed.pem -signature claimed.sig claimed") == 0;
  }

  // Run runs a shell command in the test's folder; its output lands in out() and err().
  int Run(const std::string& command) {
    return Shell("cd " + Quote(dir_.path()) + " && " + command + " >" + Path("out") + " 2>" +
                 Path("err"));
  }
  int Korvalin(const std::string& arguments) {
    return Run(Quote(KORVALIN_CLI_PATH) + " " + arguments);
  }
  std::string out() const { return ReadFile(dir_.path() + "out"); }
  std::string err() const { return ReadFile(dir_.path() + "err"); }
  std::string Path(const char* name) const { return Quote(dir_.path() + name); }

  CallResult SignMem(const std::string& data, const std::string& pin) {
    return host_.Call("RBSignMem",
                      {HostArg::String(data), HostArg::ByRef("old"), HostArg::String("msg-1"),
                       HostArg::Integer(0), HostArg::String(pin)});
  }
  CallResult Auth(const std::string& hex, const std::string& pin) {
    return host_.Call("RBAuth", {HostArg::String(hex), HostArg::String(pin)});
  }

  TempDir dir_;
  std::string module_;
  Identity holder_;
};

TEST_F(Pkcs11CardTest, PluginSignsAndAuthenticatesWithTheToken) {
  const CallResult init = host_.Call("RBSignInit", {});
  ASSERT_TRUE(init.called) << init.error;
  ASSERT_EQ(init.result, 0);

  const CallResult cert = host_.Call("RBGetX509Auth", {HostArg::ByRef("old")});
  ASSERT_EQ(cert.result, 0);
  const std::string hex = cert.Ref("resultat").bytes;
  EXPECT_EQ(hex, HexOf(holder_.certificateDer));

  EXPECT_EQ(Auth(hex, kUserPin).result, 0);
  EXPECT_EQ(Auth(hex, "9999").result, kCardStatusWrongPin);
  const Identity stranger = MakeIdentity("Dr Paul Autre");
  EXPECT_EQ(Auth(HexOf(stranger.certificateDer), kUserPin).result, kCardStatusAnswerMismatch)
      << "the token's key did not make an answer that another certificate's key checks";
  EXPECT_EQ(Auth("3082", kUserPin).result, kCardStatusBadCertificate);

  const std::string message = "  Compte rendu\r\nPatient vu le 22/12, \xE9tat stable.\r\n \r\n";
  const CallResult signedText = SignMem(message, kUserPin);
  ASSERT_EQ(signedText.result, 0);
  const std::string text = signedText.Ref("resultat").bytes;
  const RecipientView view = RecipientCheck(text, holder_.certificateDer);
  EXPECT_TRUE(view.verifies);
  EXPECT_EQ(view.text, message);
  EXPECT_EQ(view.holder, kHolder1252);

  // The openssl program's own check of the signature over the normalised text's SHA-1.
  std::vector<char> normalised(message.size() + 1);
  size_t normalisedLength = 0;
  (void)NormalizeForDigest(message.data(), message.size(), normalised.data(), &normalisedLength);
  ASSERT_TRUE(
      WriteFile(dir_.path() + "normalised", std::string(normalised.data(), normalisedLength)));
  ASSERT_TRUE(WriteFile(dir_.path() + "signature.b64", view.base64 + "\n"));
  ASSERT_TRUE(WriteFile(dir_.path() + "public.pem", holder_.publicPem));
  ASSERT_EQ(Run("openssl base64 -d -A -in signature.b64 -out signature.bin"), 0) << err();
  EXPECT_EQ(Run("openssl dgst -sha1 -verify public.pem -signature signature.bin normalised"), 0)
      << out() << err();
  EXPECT_NE(out().find("Verified OK"), std::string::npos) << out();
  ASSERT_TRUE(WriteFile(dir_.path() + "normalised", message));
  EXPECT_NE(Run("openssl dgst -sha1 -verify public.pem -signature signature.bin normalised"), 0)
      << "the text as given, not normalised, is not what was signed";

  // The command line's check of what the plug-in signed.
  ASSERT_TRUE(WriteFile(dir_.path() + "signed", text));
  ASSERT_EQ(Korvalin("verify signed --cert cert.der"), 0) << err();
  EXPECT_NE(out().find("text intact: yes\n"), std::string::npos) << out();
  EXPECT_NE(out().find("signed by: " + std::string(kHolder1252) + "\n"), std::string::npos);

  // Without a PIN the login of the last PIN stands; a wrong PIN fails and ends that login.
  const CallResult again = SignMem("Bonjour", "");
  ASSERT_EQ(again.result, 0);
  EXPECT_TRUE(RecipientCheck(again.Ref("resultat").bytes, holder_.certificateDer).verifies);
  const CallResult wrong = SignMem("Bonjour", "0000");
  EXPECT_EQ(wrong.result, kCardStatusWrongPin);
  EXPECT_TRUE(wrong.Ref("resultat").replaced);
  EXPECT_EQ(wrong.Ref("resultat").bytes, "");
  EXPECT_EQ(SignMem("Bonjour", "").result, kCardStatusNotLoggedIn);
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(Pkcs11CardTest, CommandLineSignsAndVerifies) {
  const std::string message = "Bonjour docteur,\r\nle patient va bien.\r\n";
  ASSERT_TRUE(WriteFile(dir_.path() + "text", message));
  ASSERT_TRUE(WriteFile(dir_.path() + "pin", "1234\n"));
  ASSERT_TRUE(WriteFile(dir_.path() + "wrong", "4321\n"));
  ASSERT_EQ(Korvalin("sign text -o signed --pin-fd 3 3<pin"), 0) << err();
  ASSERT_EQ(Korvalin("card-cert --pem -o card.pem"), 0) << err();
  ASSERT_EQ(Korvalin("verify signed --cert card.pem --text back"), 0) << err();
  EXPECT_NE(out().find("text intact: yes\n"), std::string::npos) << out();
  EXPECT_EQ(ReadFile(dir_.path() + "back"), message);
  EXPECT_TRUE(RecipientCheck(ReadFile(dir_.path() + "signed"), holder_.certificateDer).verifies);

  EXPECT_EQ(Korvalin("sign text -o refused --pin-fd 3 3<wrong"), 1);
  EXPECT_NE(err().find(": wrong PIN (status 1107)"), std::string::npos) << err();
  EXPECT_EQ(err().find("4321"), std::string::npos) << "the PIN is never shown";
}

// What opening finds, by the module and token variables.
TEST_F(Pkcs11CardTest, OpenChoosesModuleAndToken) {
  struct Case {
    const char* module;  // null: the SoftHSM2 module
    const char* token;   // null: unset
    int32_t status;
  } const kCases[] = {
      {nullptr, nullptr, 0},
      {nullptr, kTokenLabel, 0},
      {nullptr, "korvalin", kCardStatusNoToken},
      {nullptr, "korvalin-test-and-more-than-32-chars", kCardStatusNoToken},
      {"", nullptr, kCardStatusModuleNotFound},
      {"/nonexistent/libpkcs11.so", nullptr, kCardStatusModuleNotFound},
      {KORVALIN_PLUGIN_PATH, nullptr, kCardStatusModuleNotFound},  // loads, but no PKCS#11
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.module ? c.module : "softhsm2") + " / " + (c.token ? c.token : "-"));
    setenv("KORVALIN_PKCS11_MODULE", c.module ? c.module : module_.c_str(), 1);
    if (c.token != nullptr) {
      setenv("KORVALIN_PKCS11_TOKEN", c.token, 1);
    } else {
      unsetenv("KORVALIN_PKCS11_TOKEN");
    }
    EXPECT_EQ(host_.Call("RBSignInit", {}).result, c.status);
    const CallResult cert = host_.Call("RBGetX509Auth", {HostArg::ByRef("old")});
    EXPECT_EQ(cert.result, c.status == 0 ? 0 : -1) << "no connection after a failed open";
    const CallResult kill = host_.Call("RBSignKill", {});
    EXPECT_EQ(kill.result, c.status == 0 ? 0 : int32_t{kCardStatusNoConnection});
    if (c.status == 0) {
      EXPECT_EQ(host_.Call("RBGetX509Auth", {HostArg::ByRef("old")}).result,
                kCardStatusNoConnection)
          << "a closed connection";
    }
  }
}

// A token with neither key nor certificate, chosen by its label beside the holder's token.
TEST_F(Pkcs11CardTest, BareTokenHasNoCertificateAndNoKey) {
  ASSERT_NO_FATAL_FAILURE(MakeToken("bare", nullptr));
  setenv("KORVALIN_PKCS11_TOKEN", "bare", 1);
  ASSERT_EQ(host_.Call("RBSignInit", {}).result, 0);
  const CallResult cert = host_.Call("RBGetX509Auth", {HostArg::ByRef("old")});
  EXPECT_EQ(cert.result, kCardStatusNoCertificate);
  EXPECT_EQ(cert.Ref("resultat").bytes, "");
  EXPECT_EQ(Auth(HexOf(holder_.certificateDer), "9999").result, kCardStatusWrongPin);
  EXPECT_EQ(Auth(HexOf(holder_.certificateDer), kUserPin).result, kCardStatusNoKey);
  EXPECT_EQ(SignMem("Bonjour", kUserPin).result, kCardStatusNoCertificate)
      << "the holder record comes from the certificate";
}

// The attack on ordinal 34: handed the SHA-1 DigestInfo of a text, a raw PKCS#1 answer
// would be a signature of that text by the signing key. Every DigestInfo shape is refused, in
// any hash and in looser encodings, before and after the PIN; other data is still answered.
TEST_F(Pkcs11CardTest, Ordinal34RefusesEveryDigestInfo) {
  CardLibrary card;
  ASSERT_EQ(card.LoadFrom(KORVALIN_PKCS11_CARD_PATH), 0);
  const std::string text = "Je soussign\xE9 reconnais devoir 10 000 euros.";
  const std::vector<uint8_t> sha1 = DigestOf(EVP_sha1(), text);
  const std::vector<uint8_t> sha1Prefix = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                           0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    CardStatus status;
  } const kCases[] = {
      {"SHA-1", Joined(sha1Prefix, sha1), kCardStatusDigestRefused},
      {"SHA-256",
       Joined({0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
               0x01, 0x05, 0x00, 0x04, 0x20},
              DigestOf(EVP_sha256(), text)),
       kCardStatusDigestRefused},
      {"SHA-512",
       Joined({0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
               0x03, 0x05, 0x00, 0x04, 0x40},
              DigestOf(EVP_sha512(), text)),
       kCardStatusDigestRefused},
      {"MD5",
       Joined({0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05,
               0x05, 0x00, 0x04, 0x10},
              DigestOf(EVP_md5(), text)),
       kCardStatusDigestRefused},
      {"SHA-1 without the NULL parameters",
       Joined({0x30, 0x1F, 0x30, 0x07, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x04, 0x14}, sha1),
       kCardStatusDigestRefused},
      {"SHA-1 with a long-form length",
       Joined({0x30, 0x81, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00,
               0x04, 0x14},
              sha1),
       kCardStatusDigestRefused},
      {"SHA-1 followed by other bytes", Joined(Joined(sha1Prefix, sha1), {0xFF, 0x00, 0x41}),
       kCardStatusDigestRefused},
      {"SHA-1 after zero bytes", Joined({0x00, 0x00}, Joined(sha1Prefix, sha1)),
       kCardStatusDigestRefused},
      {"a SEQUENCE that holds no algorithm", {0x30, 0x05, 0x02, 0x01, 0x00, 0x04, 0x00}, 0},
      {"a DigestInfo cut short", Joined(sha1Prefix, {sha1.begin(), sha1.begin() + 10}), 0},
      {"authentication data", std::vector<uint8_t>(32, 0x5C), 0},
  };

  const CardHandle handle = OpenWithPin(card);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> answer;
    EXPECT_EQ(Answer(card, handle, c.data, &answer), c.status);
    if (c.status == 0) {
      EXPECT_EQ(CheckAnswer(holder_.certificateDer.data(), holder_.certificateDer.size(),
                            c.data.data(), c.data.size(), answer.data(), answer.size()),
                0);
    }
  }
  std::vector<uint8_t> forged;
  (void)Answer(card, handle, kCases[0].data, &forged);
  EXPECT_FALSE(OpensslVerifies(text, forged, holder_.publicPem)) << "a signature was forged";
  EXPECT_EQ(Close(card, handle), 0);
}

// A PIN presented on one connection lets that connection sign and answer, no other: the token's
// PKCS#11 login, which every session of the process shares, is not enough.
TEST_F(Pkcs11CardTest, OnlyTheConnectionThatPresentedThePinSigns) {
  CardLibrary card;
  ASSERT_EQ(card.LoadFrom(KORVALIN_PKCS11_CARD_PATH), 0);
  const CardHandle first = OpenWithPin(card);
  uint8_t value[kCardValueSize];
  uint8_t output = 0;
  CardHandle second = 0;
  ASSERT_EQ(card.open("CPS", "KORSIGN-1", value, &second, &output), 0);
  EXPECT_EQ(Sign(card, first), 0);
  EXPECT_EQ(Sign(card, second), kCardStatusNotLoggedIn);
  std::vector<uint8_t> answer;
  EXPECT_EQ(Answer(card, second, std::vector<uint8_t>(32, 7), &answer), kCardStatusNotLoggedIn);
  EXPECT_EQ(Close(card, first), 0);
  EXPECT_EQ(Sign(card, second), kCardStatusNotLoggedIn);
  uint8_t context[kCardContextSize] = {};
  uint16_t statusWord = 0;
  ASSERT_EQ(card.presentPin(second, kUserPin, context, &statusWord), 0);
  EXPECT_EQ(Sign(card, second), 0);
  EXPECT_EQ(Close(card, second), 0);
}

// The reproduction through the plug-in: sign with the PIN, RBSignInit again without
// RBSignKill, sign with an empty PIN. A session of the test's own on the same module shows the
// token's login: it ends with RBSignInit and with RBSignKill, even while the module stays
// initialised by another user in the process.
TEST_F(Pkcs11CardTest, SignInitAndSignKillEndThePinLogin) {
  // The module, initialised here first, stays initialised until the test ends, whatever fails.
  struct OwnSession {
    void* module = nullptr;
    CK_FUNCTION_LIST* f = nullptr;
    bool initialised = false;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ~OwnSession() {
      if (session != CK_INVALID_HANDLE) (void)f->C_CloseSession(session);
      if (initialised) (void)f->C_Finalize(nullptr);
      if (module != nullptr) dlclose(module);
    }
  } own;
  own.module = dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(own.module, nullptr) << dlerror();
  const auto getList =
      reinterpret_cast<CK_C_GetFunctionList>(dlsym(own.module, "C_GetFunctionList"));
  ASSERT_TRUE(getList != nullptr && getList(&own.f) == CKR_OK);
  CK_FUNCTION_LIST* f = own.f;
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
  own.initialised = true;
  // The first slot with a token, as the card library chooses without KORVALIN_PKCS11_TOKEN.
  CK_SLOT_ID slots[8];
  CK_ULONG count = 8;
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  ASSERT_GT(count, 0u);
  ASSERT_EQ(f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &own.session), CKR_OK);
  const CK_SESSION_HANDLE session = own.session;
  auto loggedIn = [&] {
    CK_SESSION_INFO info = {};
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
    return info.state == CKS_RO_USER_FUNCTIONS;
  };

  ASSERT_EQ(host_.Call("RBSignInit", {}).result, 0);
  ASSERT_EQ(SignMem("Bonjour", kUserPin).result, 0);
  EXPECT_TRUE(loggedIn());
  ASSERT_EQ(host_.Call("RBSignInit", {}).result, 0);
  EXPECT_FALSE(loggedIn()) << "the earlier signer's login outlived it";
  const CallResult stolen = SignMem("Bonjour", "");
  EXPECT_EQ(stolen.result, kCardStatusNotLoggedIn);
  EXPECT_EQ(stolen.Ref("resultat").bytes, "");

  ASSERT_EQ(SignMem("Bonjour", kUserPin).result, 0);
  EXPECT_TRUE(loggedIn());
  EXPECT_EQ(host_.Call("RBSignKill", {}).result, 0);
  EXPECT_FALSE(loggedIn()) << "RBSignKill left the token logged in";

}

// A token with an authentication key beside the signing key: ordinal 34 answers with the
// authentication key, found by its certificate's key usage, extended key usage or label, and
// RBGetX509Auth gives its certificate, so RBAuth works; signatures stay the signing key's.
TEST_F(Pkcs11CardTest, TokenWithAnAuthenticationKey) {
  struct Case {
    const char* token;
    const char* signingUsage;  // key usage of the signing certificate; null: none
    const char* authUsage;     // key usage of the authentication certificate
    const char* authExtended;  // its extended key usage
    const char* authLabel;
  } const kCases[] = {
      {"by-key-usage", "critical,nonRepudiation", "critical,digitalSignature", nullptr, "cle 2"},
      {"by-client-auth", nullptr, nullptr, "clientAuth", "cle 2"},
      {"by-label", nullptr, nullptr, nullptr, "CPS Authentication"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.token);
    const Identity signing = MakeIdentity(kHolderUtf8, c.signingUsage);
    const Identity auth = MakeIdentity(kHolderUtf8, c.authUsage, c.authExtended);
    ASSERT_FALSE(signing.certificateDer.empty() || auth.certificateDer.empty());
    ASSERT_NO_FATAL_FAILURE(MakeToken(c.token, nullptr));
    // The authentication certificate goes on first: the token's first certificate is not
    // taken for the signing one.
    ASSERT_NO_FATAL_FAILURE(Import(c.token, auth, "4a02", c.authLabel));
    ASSERT_NO_FATAL_FAILURE(Import(c.token, signing, "4b01", "holder"));
    setenv("KORVALIN_PKCS11_TOKEN", c.token, 1);

    ASSERT_EQ(host_.Call("RBSignInit", {}).result, 0);
    const CallResult cert = host_.Call("RBGetX509Auth", {HostArg::ByRef("old")});
    ASSERT_EQ(cert.result, 0);
    EXPECT_EQ(cert.Ref("resultat").bytes, HexOf(auth.certificateDer));
    EXPECT_EQ(Auth(HexOf(auth.certificateDer), kUserPin).result, 0);
    EXPECT_EQ(Auth(HexOf(signing.certificateDer), kUserPin).result, kCardStatusAnswerMismatch);
    const CallResult signedText = SignMem("Compte rendu", kUserPin);
    ASSERT_EQ(signedText.result, 0);
    EXPECT_TRUE(RecipientCheck(signedText.Ref("resultat").bytes, signing.certificateDer).verifies);
    EXPECT_FALSE(RecipientCheck(signedText.Ref("resultat").bytes, auth.certificateDer).verifies);
    EXPECT_EQ(host_.Call("RBSignKill", {}).result, 0);

    if (n == 0) {
      // The command: a recipient checks with the signing key's certificate, not the
      // authentication certificate that card-cert gives by default.
      ASSERT_TRUE(WriteFile(dir_.path() + "text", "Compte rendu\r\n"));
      ASSERT_TRUE(WriteFile(dir_.path() + "pin", std::string(kUserPin) + "\n"));
      ASSERT_EQ(Korvalin("sign text -o signed --pin-fd 3 3<pin"), 0) << err();
      ASSERT_EQ(Korvalin("card-cert --signing --pem -o signing.pem"), 0) << err();
      EXPECT_EQ(Korvalin("verify signed --cert signing.pem"), 0) << err();
      ASSERT_EQ(Korvalin("card-cert --pem -o auth.pem"), 0) << err();
      EXPECT_EQ(Korvalin("verify signed --cert auth.pem"), 1);
    }

    CardLibrary card;
    ASSERT_EQ(card.LoadFrom(KORVALIN_PKCS11_CARD_PATH), 0);
    const CardHandle handle = OpenWithPin(card);
    EXPECT_EQ(ReadCertificate(card, handle, 'S'), signing.certificateDer);
    const std::vector<uint8_t> data(32, static_cast<uint8_t>(0x11 * ++n));
    std::vector<uint8_t> answer;
    ASSERT_EQ(Answer(card, handle, data, &answer), 0);
    EXPECT_EQ(CheckAnswer(auth.certificateDer.data(), auth.certificateDer.size(), data.data(),
                          data.size(), answer.data(), answer.size()),
              0);
    const std::string text = "Ordonnance";
    std::vector<uint8_t> forged;
    EXPECT_EQ(Answer(card, handle,
                     Joined({0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A,
                             0x05, 0x00, 0x04, 0x14},
                            DigestOf(EVP_sha1(), text)),
                     &forged),
              kCardStatusDigestRefused);
    EXPECT_FALSE(OpensslVerifies(text, forged, signing.publicPem));
    EXPECT_EQ(Close(card, handle), 0);
  }
}

// The holder field from certificates' common names, without a token.
TEST(HolderTextTest, CommonNameBecomesTheThirtyCharacterField) {
  struct Case {
    const char* commonNameUtf8;  // null: no common name
    const char* field;           // before its padding; null: refused
  } const kCases[] = {
      {kHolderUtf8, kHolder1252},
      {"Dr Jean-Baptiste de La Rochefoucauld-Liancourt", "Dr Jean-Baptiste de La Rochefo"},
      // Characters the Windows Western code page lacks become '?'; the euro sign and the
      // typographic apostrophe are among those it has above 0x7F.
      {"Zo\xC3\xAB \xCE\xA9 \xE2\x82\xAC d\xE2\x80\x99\x41rc", "Zo\xEB ? \x80 d\x92\x41rc"},
      // Control characters become '?' too, the C1 ones Windows-1252 leaves unassigned included.
      {"A\x01" "B\x7F" "C\xC2\x81" "D\xC2\x9D" "E", "A?B?C?D?E"},
      {nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.commonNameUtf8 ? c.commonNameUtf8 : "(none)");
    const Identity id = MakeIdentity(c.commonNameUtf8);
    ASSERT_FALSE(id.certificateDer.empty());
    char field[kHolderFieldSize + 1] = {};
    const uint16_t status =
        HolderTextOfCertificate(id.certificateDer.data(), id.certificateDer.size(), field);
    if (c.field == nullptr) {
      EXPECT_EQ(status, kCardStatusBadCertificate);
      continue;
    }
    EXPECT_EQ(status, 0);
    std::string padded = c.field;
    padded.resize(kHolderFieldSize, ' ');
    EXPECT_EQ(std::string(field, kHolderFieldSize), padded);
  }
  char field[kHolderFieldSize];
  const uint8_t notDer[] = {0x30, 0x82, 0x01};
  EXPECT_EQ(HolderTextOfCertificate(notDer, sizeof notDer, field), kCardStatusBadCertificate);
}

}  // namespace
}  // namespace korvalin::testing
