// The five card methods on Windows: the plug-in loads CPSW32.dll with LoadLibrary and finds its
// ten operations by ordinal; the stand-in next to the program answers per its script.
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/sha1.h"
#include "tests/windows/card_standin/cpsw32.h"
#include "tests/windows/check.h"

namespace {

using namespace korvalin::windows_tests;
namespace standin = korvalin::standin;
using Lines = std::vector<std::string>;

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) |
                       (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// CardScript points the stand-in at a script and a call log in the scenario's folder; the
// library reads both through the C runtime's environment, which it shares with this program.
class CardScript {
 public:
  explicit CardScript(Scenario& t) : folder_(t.Folder("card")) {
    script_ = folder_ + "script.txt";
    log_ = folder_ + "calls.txt";
    Write("");
    _putenv_s("KORVALIN_CARD_SCRIPT", script_.c_str());
    _putenv_s("KORVALIN_CARD_LOG", log_.c_str());
  }
  ~CardScript() {
    _putenv_s("KORVALIN_CARD_SCRIPT", "");
    _putenv_s("KORVALIN_CARD_LOG", "");
  }
  void Write(const std::string& script) { WriteFileBytes(script_, script); }
  // Calls returns the calls recorded since the last Calls.
  Lines Calls() {
    const std::string all = ReadFileBytes(log_);
    Lines lines;
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(all.substr(start, nl - start));
    }
    WriteFileBytes(log_, "");
    return lines;
  }

 private:
  std::string folder_;
  std::string script_;
  std::string log_;
};

CallResult SignMem(Scenario& t, const std::string& data, const std::string& pin) {
  return t.host().Call("RBSignMem", {HostArg::String(data), HostArg::ByRef("old"),
                                     HostArg::String("msg-17"), HostArg::Integer(3),
                                     HostArg::String(pin)});
}

CallResult Auth(Scenario& t, const std::string& hex, const std::string& pin) {
  return t.host().Call("RBAuth", {HostArg::String(hex), HostArg::String(pin)});
}

// HandleOf returns the "h<n>" word of the first recorded call, or "" when there is none.
std::string HandleOf(const Lines& calls) {
  if (calls.empty()) return "";
  const size_t a = calls.front().find(' ');
  const size_t b = calls.front().find(' ', a + 1);
  return a == std::string::npos ? "" : calls.front().substr(a + 1, b - a - 1);
}

}  // namespace

KORVALIN_SCENARIO("cards: sign a text and read the certificate through CPSW32.dll") {
  CardScript card(t);
  const CallResult init = t.host().Call("RBSignInit", {});
  CHECK_CALLED(init);
  CHECK_EQ(init.result, 0);
  CHECK(card.Calls() == Lines{"1 CPS KORSIGN-0"});

  const CallResult certificate = t.host().Call("RBGetX509Auth", {HostArg::ByRef("old")});
  CHECK_EQ(certificate.result, 0);
  CHECK_EQ(certificate.Ref("resultat").bytes, Hex(standin::StandInCertificate()));
  const Lines read = card.Calls();
  const std::string h = HandleOf(read);
  CHECK(read == (Lines{"4 " + h + " 0 5000", "38 " + h + " A 5000 ctx"}));

  const CallResult signedText = SignMem(t, "  \r\nBonjour \r\n", standin::kDefaultPin);
  CHECK_CALLED(signedText);
  CHECK_EQ(signedText.result, 0);
  // The digest is over the normalised text: leading and trailing blanks and line ends go.
  uint8_t digest[korvalin::kSha1DigestSize];
  korvalin::Sha1Digest(reinterpret_cast<const uint8_t*>("Bonjour"), 7, digest);
  const std::vector<uint8_t> digestBytes(digest, digest + sizeof digest);
  const std::vector<uint8_t> signature =
      standin::StandInSignature(digest, sizeof digest, standin::kDefaultSignatureLength);
  CHECK_EQ(signedText.Ref("resultat").bytes,
           "  \r\nBonjour \r\n\r\n-KorSign-\r\nM0N0V001:12345\r\n" + Base64(signature) +
               "\r\n-finSign-\r\n");
  const Lines signing = card.Calls();
  CHECK(signing == (Lines{"4 " + h + " 0 5000", "14 " + h + " 1234 ctx", "42 " + h + " ctx",
                          "35 " + h + " 20 500 ctx " + Hex(digestBytes)}));

  CHECK_EQ(t.host().Call("RBSignKill", {}).result, 0);
  CHECK(card.Calls() == Lines{"2 " + h});
  // After the close the library answers for the closed connection with a status of its own.
  const CallResult closed = SignMem(t, "Bonjour", standin::kDefaultPin);
  CHECK_EQ(closed.result, int32_t{standin::kStatusNoConnection});
  CHECK_EQ(closed.Ref("resultat").bytes, "");
}

KORVALIN_SCENARIO("cards: refused labels, wrong PIN and holder authentication") {
  CardScript card(t);
  std::string refusals;
  for (int n = 0; n < 5; ++n) refusals += "refuse-label KORSIGN-" + std::to_string(n) + " 0x6A82\n";
  card.Write(refusals + "holder Dr Martin Jean\n");
  CHECK_EQ(t.host().Call("RBSignInit", {}).result, 0);
  const Lines opens = card.Calls();
  CHECK_EQ(opens.size(), 6u);
  if (!opens.empty()) CHECK_EQ(opens.back(), "1 CPS KORSIGN-5");

  const std::string certificateHex = Hex(standin::StandInCertificate());
  CHECK_EQ(Auth(t, certificateHex, standin::kDefaultPin).result, 0);
  const Lines auth = card.Calls();
  const std::string h = HandleOf(auth);
  CHECK(auth == (Lines{"4 " + h + " 0 5000", "14 " + h + " 1234 ctx", "18 " + h + " ctx",
                       "34 " + h + " 20 512 ctx", "36 " + h + " 300 20 64 ctx"}));
  // Another certificate's holder: the card's answer does not match it.
  std::vector<uint8_t> other = standin::StandInCertificate();
  other[100] ^= 1;
  CHECK_EQ(Auth(t, Hex(other), standin::kDefaultPin).result, int32_t{standin::kStatusCheckFailed});
  CHECK_EQ(Auth(t, certificateHex, "9999").result, int32_t{standin::kStatusWrongPin});
  CHECK_EQ(Auth(t, certificateHex, "").result, -1);  // no PIN: the library is not called
  card.Calls();

  const CallResult wrongPin = SignMem(t, "texte", "0000");
  CHECK_EQ(wrongPin.result, int32_t{standin::kStatusWrongPin});
  CHECK(wrongPin.Ref("resultat").replaced);
  CHECK_EQ(wrongPin.Ref("resultat").bytes, "");
  const CallResult signedText = SignMem(t, "texte", standin::kDefaultPin);
  CHECK_EQ(signedText.result, 0);
  CHECK(signedText.Ref("resultat").bytes.find("\r\nM0N0V001:Dr Martin Jean\r\n") != std::string::npos);
  // A card that refuses to sign: its status comes back, with an empty text.
  card.Write("status 35 0x6985\n");
  const CallResult refused = SignMem(t, "texte", "");
  CHECK_EQ(refused.result, 0x6985);
  CHECK_EQ(refused.Ref("resultat").bytes, "");
  CHECK_EQ(t.host().Call("RBSignKill", {}).result, 0);
}
