// korvalin sign / card-cert / verify: signing a text with the health-professional card, reading
// the card's authentication certificate, and checking a signed text as its recipient does.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <conio.h>
#include <io.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "cli/crypto_loader.h"
#include "cli/io.h"
#include "mail/codecs.h"
#include "mail/sha1.h"
#include "signature/card_signer.h"
#include "signature/signature_block.h"

namespace korvalin::cli {
namespace {

// A PIN buffer that is wiped when it goes, whatever the path.
class PinBuffer {
 public:
  PinBuffer() = default;
  ~PinBuffer() { Clear(); }
  PinBuffer(const PinBuffer&) = delete;
  PinBuffer& operator=(const PinBuffer&) = delete;

  void Clear() {
    volatile char* p = bytes_.data();
    for (size_t i = 0; i < bytes_.size(); ++i) p[i] = 0;
    length_ = 0;
  }
  // Add takes one byte of the PIN; false when the PIN is longer than the card accepts.
  bool Add(char c) {
    if (length_ >= kMaxPinLength) return false;
    bytes_[length_++] = c;
    return true;
  }
  const char* text() const { return bytes_.data(); }
  size_t length() const { return length_; }

 private:
  std::array<char, kMaxPinLength + 1> bytes_ = {};
  size_t length_ = 0;
};

// ReadPinLine reads bytes through |next| up to a line end or the end of input. 1: a PIN;
// 0: nothing could be read; -1: longer than the card accepts.
template <class Next>
int ReadPinLine(Next next, PinBuffer* pin) {
  bool any = false;
  for (;;) {
    int c = next();
    if (c < 0) break;
    any = true;
    if (c == '\n' || c == '\r') break;
    if (!pin->Add(static_cast<char>(c))) return -1;
  }
  return any ? 1 : 0;
}

int ReadPinFromDescriptor(int fd, PinBuffer* pin) {
  return ReadPinLine(
      [fd]() -> int {
        unsigned char c;
#if defined(_WIN32)
        return _read(fd, &c, 1) == 1 ? c : -1;
#else
        return read(fd, &c, 1) == 1 ? c : -1;
#endif
      },
      pin);
}

// ReadPinFromTerminal prompts on the terminal and reads a line with echo off. 0 when there is
// no terminal.
int ReadPinFromTerminal(PinBuffer* pin) {
#if defined(_WIN32)
  std::fputs("PIN: ", stderr);
  const int got = ReadPinLine(
      []() -> int {
        const int c = _getch();
        return c == 3 || c == 26 ? -1 : c;  // Ctrl-C, Ctrl-Z end the input
      },
      pin);
  std::fputs("\n", stderr);
  return got;
#else
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return 0;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return 0;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  static const char kPrompt[] = "PIN: ";
  (void)!write(fd, kPrompt, sizeof kPrompt - 1);
  tcsetattr(fd, TCSAFLUSH, &quiet);
  const int got = ReadPinFromDescriptor(fd, pin);
  tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!write(fd, "\n", 1);
  close(fd);
  return got;
#endif
}

// OpenSigner opens a connection to the card, with one error line when it cannot.
int OpenSigner(const char* subcommand, CardSigner* signer) {
  const Status status = signer->SignerOpen();
  if (status == kStatusFailure) {
    return Fail(subcommand,
                "cannot load the card library (on this system, set " +
                    std::string(kCardLibraryVariable) + " to its path)",
                status);
  }
  if (status != kStatusOk) return Fail(subcommand, "the card library refused every connection", status);
  return kExitOk;
}

void AddSign(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("sign", "sign a text with the card: the text and its signature block");
  auto input = std::make_shared<std::string>("-");
  auto output = std::make_shared<std::string>("-");
  auto pinFd = std::make_shared<int>(-1);
  sub->add_option("input", *input, "the text to sign, - for standard input (default)");
  sub->add_option("-o,--output", *output, "the signed text, - for standard output (default)");
  sub->add_option("--pin-fd", *pinFd,
                  "read the PIN from this open file descriptor (one line) instead of the terminal")
      ->check(CLI::NonNegativeNumber);
  sub->callback([=] {
    *action = [=]() -> int {
      std::vector<unsigned char> text;
      if (!ReadAll(*input, &text)) return Fail("sign", "cannot read " + *input, kStatusMissingFile);
      if (std::memchr(text.data(), 0, text.size()) != nullptr) {
        return Fail("sign", "the text holds a NUL byte", kStatusFailure);
      }
      text.push_back(0);
      PinBuffer pin;
      const int got = *pinFd >= 0 ? ReadPinFromDescriptor(*pinFd, &pin) : ReadPinFromTerminal(&pin);
      if (got < 0) return Fail("sign", "the PIN is longer than 1999 characters", kStatusFailure);
      if (got == 0 || pin.length() == 0) {
        return Fail("sign",
                    *pinFd >= 0 ? "no PIN on the given file descriptor"
                                : "no PIN given (no terminal; use --pin-fd)",
                    kStatusFailure);
      }
      auto signer = std::make_unique<CardSigner>();
      if (const int rc = OpenSigner("sign", signer.get()); rc != kExitOk) return rc;
      const size_t length = text.size() - 1;
      std::vector<char> area(SignedTextCapacity(length));
      const Status status = signer->SignText(reinterpret_cast<const char*>(text.data()),
                                             area.data(), area.size(), "", 0, pin.text());
      pin.Clear();
      (void)signer->SignerClose();
      if (status != kStatusOk) return Fail("sign", "the card did not sign the text", status);
      if (!WriteAll(*output, reinterpret_cast<const unsigned char*>(area.data()),
                    std::strlen(area.data()))) {
        return Fail("sign", "cannot write " + *output, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

void AddCardCert(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("card-cert", "print the card's authentication certificate");
  auto output = std::make_shared<std::string>("-");
  auto pem = std::make_shared<bool>(false);
  sub->add_flag("--pem", *pem, "PEM instead of upper-case hexadecimal");
  sub->add_option("-o,--output", *output, "the certificate, - for standard output (default)");
  sub->callback([=] {
    *action = [=]() -> int {
      auto signer = std::make_unique<CardSigner>();
      if (const int rc = OpenSigner("card-cert", signer.get()); rc != kExitOk) return rc;
      std::vector<char> hex(kCertificateCapacity);
      const Status status = signer->ReadAuthCertificate(hex.data(), hex.size());
      (void)signer->SignerClose();
      if (status != kStatusOk) return Fail("card-cert", "cannot read the certificate", status);
      std::string out;
      if (!*pem) {
        out = std::string(hex.data()) + "\n";
      } else {
        std::vector<uint8_t> der(std::strlen(hex.data()) / 2 + 1);
        size_t derLength = 0;
        FromHexText(hex.data(), der.data(), &derLength);
        std::vector<uint8_t> base64(Base64EncodedLength(derLength) + 1);
        size_t n = 0;
        if (Base64Encode(der.data(), derLength, base64.data(), base64.size(), &n) != kStatusOk) {
          return Fail("card-cert", "cannot encode the certificate", kStatusFailure);
        }
        out = "-----BEGIN CERTIFICATE-----\n";
        for (size_t i = 0; i < n; i += 64) {
          out.append(reinterpret_cast<const char*>(base64.data()) + i, std::min<size_t>(64, n - i));
          out += '\n';
        }
        out += "-----END CERTIFICATE-----\n";
      }
      if (!WriteAll(*output, reinterpret_cast<const unsigned char*>(out.data()), out.size())) {
        return Fail("card-cert", "cannot write " + *output, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

// LoadCertificate reads a PEM or DER certificate; null when it is neither.
X509* LoadCertificate(const Crypto& c, const std::vector<unsigned char>& bytes) {
  BIO* bio = c.BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  X509* cert = bio != nullptr ? c.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  c.BIO_free(bio);
  if (cert == nullptr) {
    const unsigned char* p = bytes.data();
    cert = c.d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  }
  return cert;
}

std::string SubjectOf(const Crypto& c, X509* cert) {
  char line[512];
  c.X509_NAME_oneline(c.X509_get_subject_name(cert), line, sizeof line);
  return line;
}

void AddVerify(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "verify", "check the signature block of a signed text against the signer's certificate");
  auto input = std::make_shared<std::string>("-");
  auto certFile = std::make_shared<std::string>();
  auto textOut = std::make_shared<std::string>();
  sub->add_option("input", *input, "the signed text, - for standard input (default)");
  sub->add_option("-c,--cert", *certFile, "the signer's certificate, PEM or DER")->required();
  sub->add_option("--text", *textOut, "write the text without its signature block to this file");
  sub->callback([=] {
    *action = [=]() -> int {
      std::vector<unsigned char> signedText;
      if (!ReadAll(*input, &signedText)) return Fail("verify", "cannot read " + *input, kStatusMissingFile);
      std::vector<unsigned char> certBytes;
      if (!ReadAll(*certFile, &certBytes)) {
        return Fail("verify", "cannot read " + *certFile, kStatusMissingFile);
      }
      SignedTextParts parts;
      const std::string_view all(reinterpret_cast<const char*>(signedText.data()), signedText.size());
      if (const Status s = SplitSignedText(all, &parts); s != kStatusOk) {
        return Fail("verify", "no signature block at the end of " + *input, s);
      }
      const char* why = nullptr;
      const Crypto* crypto = LoadCrypto(&why);
      if (crypto == nullptr) return Fail("verify", std::string("cannot load libcrypto: ") + why, kStatusFailure);
      const Crypto& c = *crypto;
      std::unique_ptr<X509, decltype(c.X509_free)> cert(LoadCertificate(c, certBytes), c.X509_free);
      if (cert == nullptr) return Fail("verify", *certFile + " is not a PEM or DER certificate", kStatusFailure);

      std::vector<uint8_t> signature(parts.signature.size());
      size_t produced = signature.size();
      Base64DecodeState state;
      int32_t bad = 0;
      if (Base64Decode(reinterpret_cast<const uint8_t*>(parts.signature.data()),
                       parts.signature.size(), signature.data(), &produced, &state, &bad) != 0 ||
          bad != 0) {
        return Fail("verify", "the signature line is not Base64", kStatusFailure);
      }
      std::vector<char> normalised(parts.text.size() + 1);
      size_t normalisedLength = 0;
      (void)NormalizeForDigest(parts.text.data(), parts.text.size(), normalised.data(),
                               &normalisedLength);
      uint8_t digest[kSha1DigestSize];
      Sha1Digest(reinterpret_cast<const uint8_t*>(normalised.data()), normalisedLength, digest);

      EVP_PKEY_CTX* ctx = c.EVP_PKEY_CTX_new(c.X509_get0_pubkey(cert.get()), nullptr);
      const bool intact = ctx != nullptr && c.EVP_PKEY_verify_init(ctx) > 0 &&
                          c.EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                          c.EVP_PKEY_CTX_set_signature_md(ctx, c.EVP_sha1()) > 0 &&
                          c.EVP_PKEY_verify(ctx, signature.data(), produced, digest,
                                            sizeof digest) == 1;
      c.EVP_PKEY_CTX_free(ctx);

      std::printf("signed by: %.*s\ncertificate: %s\n", static_cast<int>(parts.holder.size()),
                  parts.holder.data(), SubjectOf(c, cert.get()).c_str());
      if (!intact) {
        std::printf("text intact: no\n");
        std::fflush(stdout);
        std::fprintf(stderr,
                     "korvalin verify: the signature does not match: the text was changed after "
                     "signing, or signed with another card\n");
        return kExitFailure;
      }
      std::printf("text intact: yes\n");
      std::fflush(stdout);
      if (!textOut->empty() &&
          !WriteAll(*textOut, reinterpret_cast<const unsigned char*>(parts.text.data()),
                    parts.text.size())) {
        return Fail("verify", "cannot write " + *textOut, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

}  // namespace

void AddSignatureCommands(CLI::App& app, Action* action) {
  AddSign(app, action);
  AddCardCert(app, action);
  AddVerify(app, action);
}

}  // namespace korvalin::cli
