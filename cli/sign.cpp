// korvalin sign / card-cert / verify: signing a text with the health-professional card, reading
// the card's authentication certificate, and checking a signed text as its recipient does.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/crypto_loader.h"
#include "cli/io/output.h"
#include "cli/text.h"
#include "mail/codecs.h"
#include "mail/sha1.h"
#include "platform/secret_input.h"
#include "signature/card_signer.h"
#include "signature/signature_block.h"

namespace korvalin::cli {
namespace {

// AddSign makes its SecretLine with room for kMaxPinLength, so raising that limit past the
// platform's line maximum stops the build here instead of failing while a PIN is read.
static_assert(kMaxPinLength <= platform::kSecretLineMax, "a PIN the card accepts must fit");

// OpenSigner opens a connection to the card, with one error line when it cannot.
int OpenSigner(const char* subcommand, CardSigner* signer) {
  const Status status = signer->SignerOpen();
  // SignerOpen's results fall into two groups: kStatusFailure is reported as a library that could
  // not be loaded, with advice on where to put it, and any other status but kStatusOk as a library
  // that loaded but gave no connection.
  if (status == kStatusFailure) {
    // Each system's own way to the library: a DLL beside the program, or a path in a variable.
    if constexpr (platform::LibrariesExportByOrdinal()) {
      // This is no template, so the branch not taken is still compiled: kCardLibraryWindowsName
      // and kCardLibraryVariable must both be declared on every system.
      return Refuse(subcommand,
                  std::string("cannot load the card library: ") + kCardLibraryWindowsName +
                      " is neither beside korvalin.exe nor in the Windows system folder, or does "
                      "not load (the card reader's installation provides it; copy it beside "
                      "korvalin.exe)",
                  status);
    }
    return Fail(subcommand,
                "cannot load the card library (on this system, set " +
                    std::string(kCardLibraryVariable) + " to its path)",
                status);
  }
  if (status != kStatusOk) return Fail(subcommand, "the card library refused every connection", status);
  return kExitOk;
}

// Registering only describes the options; nothing is read or signed yet. The options write into
// shared_ptr values because parsing happens after this function has returned, and the lambdas'
// copies keep those values alive. The callback merely stores the work in |action|, which main runs
// once parsing has succeeded, so its exit status becomes the command's.
void AddSign(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("sign", "sign a text with the card: the text and its signature block");
  auto input = std::make_shared<std::string>("-");
  auto output = std::make_shared<std::string>("-");
  // A value of -1 means that no descriptor was given and the PIN is asked for on the terminal. The
  // validator below refuses a minus sign, so the command line cannot produce it.
  auto pinFd = std::make_shared<int>(-1);
  auto force = std::make_shared<bool>(false);
  sub->add_option("input", *input, "the text to sign, - for standard input (default)");
  sub->add_option("-o,--output", *output, "the signed text, - for standard output (default)");
  sub->add_flag("-f,--force", *force, "replace an existing output file");
  sub->add_option("--pin-fd", *pinFd,
                  "read the PIN from this open file descriptor (one line) instead of the terminal; on "
                  "Windows 0, standard input")
      ->check(CLI::Validator(
          [](std::string& value) {
            // An empty string accepts the value, any other is the error shown. Nine digits at most
            // keep the number within a 32-bit int: 999999999 fits, while ten digits could exceed
            // 2147483647.
            return !value.empty() && value.size() <= 9 &&
                           value.find_first_not_of("0123456789") == std::string::npos
                       ? std::string()
                       : "\"" + value + "\" is no descriptor number (0 or more)";
          },
          "NUMBER"));
  sub->callback([=] {
    *action = [=]() -> int {
      platform::SecretBytes text;
      std::string error;
      Status refused = kStatusMissingFile;
      if (!ReadInput(*input, &text, &error, &refused)) return Refuse("sign", error, refused);
      // SignText is given the text without a length, so a NUL inside it would pass for its end and
      // the rest would go unsigned. The test for empty comes first, so that memchr is not called
      // on a buffer that may have no address.
      if (!text.empty() && std::memchr(text.data(), 0, text.size()) != nullptr) {
        return Fail("sign", "the text holds a NUL byte", kStatusFailure);
      }
      // This adds the terminator SignText relies on, after the NUL check, which would otherwise
      // find it. From here on size() is one more than the text: five bytes give 6, and |length|
      // below is 5 again.
      text.push_back(0);
      platform::SecretLine pin(kMaxPinLength);
      const int got = *pinFd >= 0 ? platform::ReadSecretFromDescriptor(*pinFd, &pin)
                                  : platform::ReadSecretFromTerminal("PIN: ", &pin);
      // Each refusal comes before the card library is loaded: no card try is spent on it.
      if (got == platform::kSecretAborted) {
        return Fail("sign", "PIN entry abandoned (Ctrl-C); nothing was presented to the card",
                    kStatusFailure);
      }
      if (got == platform::kSecretHoldsNul) {
        return Fail("sign", "the PIN holds a NUL byte, which no PIN can carry; nothing was presented "
                    "to the card", kStatusFailure);
      }
      if (got < 0) return Fail("sign", "the PIN is longer than 1999 characters", kStatusFailure);
      // Nothing to read and an empty line are refused alike, so an empty PIN is not presented to
      // the card.
      if (got == 0 || pin.length() == 0) {
        return Fail("sign",
                    *pinFd >= 0 ? "no PIN on the given file descriptor"
                                : "no PIN given (no terminal; use --pin-fd)",
                    kStatusFailure);
      }
      auto signer = std::make_unique<CardSigner>();
      if (const int rc = OpenSigner("sign", signer.get()); rc != kExitOk) return rc;
      const size_t length = text.size() - 1;
      // The signed text holds the text: a buffer that wipes itself.
      std::vector<char, platform::SecretAllocator<char>> area(SignedTextCapacity(length));
      const Status status = signer->SignText(reinterpret_cast<const char*>(text.data()),
                                             area.data(), area.size(), "", 0, pin.text());
      // The PIN is wiped and the connection closed before the status is looked at, so a refused
      // signature goes through both steps just as a successful one does.
      pin.Clear();
      (void)signer->SignerClose();
      if (status != kStatusOk) return Fail("sign", "the card did not sign the text", status);
      // SignText returns no length, so the end of the signed text is found by its terminating NUL.
      // Only a successful call gets this far.
      if (!WriteOutput(*output, area.data(), std::strlen(area.data()), *force, &error)) {
        return Refuse("sign", error, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

// The card hands the certificate over as hexadecimal text. That text is printed as it comes, with
// a line end, or for --pem turned into bytes and then into Base64 between the PEM marker lines. No
// PIN is asked for.
void AddCardCert(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("card-cert", "print the card's authentication certificate");
  auto output = std::make_shared<std::string>("-");
  auto pem = std::make_shared<bool>(false);
  auto signing = std::make_shared<bool>(false);
  sub->add_flag("--signing", *signing,
                "the certificate of the signing key instead, for verify --cert (tokens whose "
                "signing and authentication keys differ)");
  auto force = std::make_shared<bool>(false);
  sub->add_flag("--pem", *pem, "PEM instead of upper-case hexadecimal");
  sub->add_flag("-f,--force", *force, "replace an existing output file");
  sub->add_option("-o,--output", *output, "the certificate, - for standard output (default)");
  sub->callback([=] {
    *action = [=]() -> int {
      auto signer = std::make_unique<CardSigner>();
      if (const int rc = OpenSigner("card-cert", signer.get()); rc != kExitOk) return rc;
      std::vector<char> hex(kCertificateCapacity);
      const Status status = signer->ReadCertificate(
          *signing ? kSigningCertificateSelector : kAuthCertificateSelector, hex.data(), hex.size());
      (void)signer->SignerClose();
      if (status != kStatusOk) return Fail("card-cert", "cannot read the certificate", status);
      std::string out;
      if (!*pem) {
        out = std::string(hex.data()) + "\n";
      } else {
        // Two hexadecimal digits make one byte, so 2000 digits need 1000 bytes; the extra one
        // keeps the buffer from being empty when there are no digits.
        std::vector<uint8_t> der(std::strlen(hex.data()) / 2 + 1);
        size_t derLength = 0;
        FromHexText(hex.data(), der.data(), &derLength);
        std::vector<uint8_t> base64(Base64EncodedLength(derLength) + 1);
        size_t n = 0;
        if (Base64Encode(der.data(), derLength, base64.data(), base64.size(), &n) != kStatusOk) {
          return Fail("card-cert", "cannot encode the certificate", kStatusFailure);
        }
        out = "-----BEGIN CERTIFICATE-----\n";
        // PEM bodies are cut into lines of 64 characters, the last taking what remains: 150
        // characters give lines of 64, 64 and 22.
        for (size_t i = 0; i < n; i += 64) {
          out.append(reinterpret_cast<const char*>(base64.data()) + i, std::min<size_t>(64, n - i));
          out += '\n';
        }
        out += "-----END CERTIFICATE-----\n";
      }
      std::string error;
      if (!WriteOutput(*output, out.data(), out.size(), *force, &error)) {
        return Refuse("card-cert", error, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

// LoadCertificate reads a PEM or DER certificate; null when it is neither.
X509* LoadCertificate(const Crypto& c, const platform::SecretBytes& bytes) {
  // The BIO reads straight from |bytes| without copying, so it has to be freed before they go.
  BIO* bio = c.BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  X509* cert = bio != nullptr ? c.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  c.BIO_free(bio);
  if (cert == nullptr) {
    // d2i_X509 moves the pointer it is given past what it has read, hence a local copy. DER is
    // tried only after PEM has failed.
    const unsigned char* p = bytes.data();
    cert = c.d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  }
  // The caller owns the certificate and must release it with X509_free, as AddVerify does through
  // its unique_ptr.
  return cert;
}

std::string SubjectOf(const Crypto& c, X509* cert) {
  char line[512];
  // The name belongs to the certificate and is not freed here. A subject too long for |line| is
  // cut to fit, its terminating NUL included.
  c.X509_NAME_oneline(c.X509_get_subject_name(cert), line, sizeof line);
  return line;
}

// SignatureMatches checks the signature line of |parts| against the text's digest with the key
// of |cert|; false when the line is not Base64.
bool SignatureMatches(const Crypto& c, X509* cert, const SignedTextParts& parts, bool* intact) {
  // Base64 turns four characters into at most three bytes, so a buffer as long as the encoded line
  // suffices: 344 characters give 256 bytes. |produced| goes in as the room available and comes
  // out as the bytes written.
  std::vector<uint8_t> signature(parts.signature.size());
  size_t produced = signature.size();
  Base64DecodeState state;
  int32_t bad = 0;
  if (Base64Decode(reinterpret_cast<const uint8_t*>(parts.signature.data()),
                   parts.signature.size(), signature.data(), &produced, &state, &bad) != 0 ||
      bad != 0) {
    return false;
  }
  // The digest is taken over the form NormalizeForDigest gives, not over the bytes as received, so
  // differences which that form removes do not change the verdict.
  std::vector<char> normalised(parts.text.size() + 1);
  size_t normalisedLength = 0;
  (void)NormalizeForDigest(parts.text.data(), parts.text.size(), normalised.data(),
                           &normalisedLength);
  uint8_t digest[kSha1DigestSize];
  Sha1Digest(reinterpret_cast<const uint8_t*>(normalised.data()), normalisedLength, digest);

  // EVP_PKEY_verify takes a finished digest and does not hash; setting SHA-1 tells it which digest
  // the PKCS #1 padding must name. It returns 1 for a match, 0 or a negative value otherwise,
  // hence == 1. Any step that fails leaves |intact| false. The public key is borrowed from the
  // certificate and not freed.
  EVP_PKEY_CTX* ctx = c.EVP_PKEY_CTX_new(c.X509_get0_pubkey(cert), nullptr);
  *intact = ctx != nullptr && c.EVP_PKEY_verify_init(ctx) > 0 &&
            c.EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            c.EVP_PKEY_CTX_set_signature_md(ctx, c.EVP_sha1()) > 0 &&
            c.EVP_PKEY_verify(ctx, signature.data(), produced, digest, sizeof digest) == 1;
  c.EVP_PKEY_CTX_free(ctx);
  // True says only that the signature could be decoded; the verdict is in |intact|, so callers
  // need both.
  return true;
}

void AddVerify(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "verify", "check the signature block of a signed text against the signer's certificate");
  auto input = std::make_shared<std::string>("-");
  auto certFile = std::make_shared<std::string>();
  auto textOut = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  sub->add_option("input", *input, "the signed text, - for standard input (default)");
  sub->add_option("-c,--cert", *certFile, "the signer's certificate, PEM or DER")->required();
  sub->add_option("--text", *textOut,
                  "write the text without its signature block to this file (- for standard output)");
  sub->add_flag("-f,--force", *force, "replace an existing text file");
  sub->callback([=] {
    *action = [=]() -> int {
      platform::SecretBytes signedText;
      std::string error;
      // Standard input can be read through only once, so this is refused before either input is
      // touched.
      if (*input == "-" && *certFile == "-") {
        return Refuse("verify", "the signed text and the certificate cannot both come from standard input",
                      kStatusFailure);
      }
      Status refused = kStatusMissingFile;
      if (!ReadInput(*input, &signedText, &error, &refused)) return Refuse("verify", error, refused);
      platform::SecretBytes certBytes;
      if (!ReadInput(*certFile, &certBytes, &error, &refused)) {
        return Refuse("verify", "the certificate: " + error, refused);
      }
      SignedTextParts parts;
      const std::string_view all(reinterpret_cast<const char*>(signedText.data()), signedText.size());
      // The block is looked for before libcrypto is loaded, so a text without one is reported even
      // where the library is absent.
      if (const Status s = SplitSignedText(all, &parts); s != kStatusOk) {
        return Fail("verify", "no signature block at the end of " + InputName(*input), s);
      }
      const char* why = nullptr;
      const Crypto* crypto = LoadCrypto(&why);
      if (crypto == nullptr) return Fail("verify", std::string("cannot load libcrypto: ") + why, kStatusFailure);
      const Crypto& c = *crypto;
      // The deleter is the function pointer from the loaded table, and unique_ptr does not call it
      // for a null certificate.
      std::unique_ptr<X509, decltype(c.X509_free)> cert(LoadCertificate(c, certBytes), c.X509_free);
      if (cert == nullptr) return Fail("verify", *certFile + " is not a PEM or DER certificate", kStatusFailure);

      bool intact = false;
      if (!SignatureMatches(c, cert.get(), parts, &intact)) {
        return Fail("verify", "the signature line is not Base64", kStatusFailure);
      }

      // The signer is printed whatever the verdict, so a mismatch still shows whose certificate
      // was used. The holder is printed by its length and needs no terminating NUL.
      Print(stdout, "signed by: %.*s\ncertificate: %s\n", static_cast<int>(parts.holder.size()),
                  parts.holder.data(), SubjectOf(c, cert.get()).c_str());
      if (!intact) {
        Print(stdout, "text intact: no\n");
        // Flushed so that the verdict comes before the explanation on stderr when both streams go
        // to the same place. This path returns without writing the --text file.
        std::fflush(stdout);
        Print(stderr,
                     "korvalin verify: the signature does not match: the text was changed after "
                     "signing, or signed with another card\n");
        return kExitFailure;
      }
      Print(stdout, "text intact: yes\n");
      // With --text - the text goes to standard output too, and flushing first keeps the verdict
      // ahead of it.
      std::fflush(stdout);
      if (!textOut->empty() &&
          !WriteOutput(*textOut, parts.text.data(), parts.text.size(), *force, &error)) {
        return Refuse("verify", error, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

}  // namespace

// Main's kRegistrations names these three subcommands beside this function. One added here should
// be named there as well; otherwise it still runs, but only after every subcommand has been
// registered.
void AddSignatureCommands(CLI::App& app, Action* action) {
  AddSign(app, action);
  AddCardCert(app, action);
  AddVerify(app, action);
}

}  // namespace korvalin::cli
