// The five card methods on Windows: the plug-in loads CPSW32.dll from the program's folder (or
// the system folder) and finds its ten operations by ordinal; the stand-in next to the program
// answers per its script.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "mail/sha1.h"
#include "tests/windows/card_standin/cpsw32.h"
#include "tests/support/hex_text.h"
#include "tests/windows/check.h"

namespace {

using namespace korvalin::windows_tests;
namespace standin = korvalin::standin;
using korvalin::testing::HexOf;
using Lines = std::vector<std::string>;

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
  CHECK_EQ(certificate.Ref("resultat").bytes, HexOf(standin::StandInCertificate()));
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
                          "35 " + h + " 20 500 ctx " + HexOf(digestBytes)}));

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

  const std::string certificateHex = HexOf(standin::StandInCertificate());
  CHECK_EQ(Auth(t, certificateHex, standin::kDefaultPin).result, 0);
  const Lines auth = card.Calls();
  const std::string h = HandleOf(auth);
  CHECK(auth == (Lines{"4 " + h + " 0 5000", "14 " + h + " 1234 ctx", "18 " + h + " ctx",
                       "34 " + h + " 20 512 ctx", "36 " + h + " 300 20 64 ctx"}));
  // Another certificate's holder: the card's answer does not match it.
  std::vector<uint8_t> other = standin::StandInCertificate();
  other[100] ^= 1;
  CHECK_EQ(Auth(t, HexOf(other), standin::kDefaultPin).result, int32_t{standin::kStatusCheckFailed});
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

// A second RBSignInit without RBSignKill closes the earlier connection first, which ends the
// card's PIN login: the new signer cannot sign on the strength of the old signer's PIN.
KORVALIN_SCENARIO("cards: RBSignInit ends the earlier signer's PIN login") {
  CardScript card(t);
  CHECK_EQ(t.host().Call("RBSignInit", {}).result, 0);
  card.Calls();
  CHECK_EQ(SignMem(t, "premier", standin::kDefaultPin).result, 0);
  const std::string h = HandleOf(card.Calls());
  CHECK_EQ(t.host().Call("RBSignInit", {}).result, 0);
  const Lines replaced = card.Calls();
  CHECK(replaced.size() == 2 && replaced.front() == "2 " + h && replaced.back() == "1 CPS KORSIGN-0");
  const CallResult stolen = SignMem(t, "second", "");
  CHECK_EQ(stolen.result, int32_t{standin::kStatusPinNeeded});
  CHECK_EQ(stolen.Ref("resultat").bytes, "");
  CHECK_EQ(SignMem(t, "second", standin::kDefaultPin).result, 0);
  CHECK_EQ(t.host().Call("RBSignKill", {}).result, 0);
}

namespace {

constexpr char kPlantedCheck[] = "KORVALIN_PLANTED_CARD_CHECK";
constexpr char kPlantedScenario[] = "cards: a CPSW32.dll in the current folder is never loaded";

// Unquoted folder for a command line: a backslash before the closing quote would escape it.
std::string Argument(std::string folder) {
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return "\"" + folder + "\"";
}

}  // namespace

// A copy of this program runs from a folder without CPSW32.dll, in a current folder that holds
// one (the stand-in, planted): RBSignInit must not load it. The copy checks, in the same run,
// that the ordinary search for the bare name does reach the planted file.
KORVALIN_SCENARIO(kPlantedScenario) {
  const char* child = std::getenv(kPlantedCheck);
  if (child != nullptr && std::string(child) == "1") {
    CHECK(GetFileAttributesA((t.settings().programFolder + "CPSW32.dll").c_str()) ==
          INVALID_FILE_ATTRIBUTES);
    CHECK(GetFileAttributesA("CPSW32.dll") != INVALID_FILE_ATTRIBUTES);
    CHECK_EQ(t.host().Call("RBSignInit", {}).result, -1);
    CHECK(GetModuleHandleA("CPSW32.dll") == nullptr);
    CHECK_EQ(t.host().Call("RBSignMem", {HostArg::String("x"), HostArg::ByRef("old"),
                                         HostArg::String(""), HostArg::Integer(0),
                                         HostArg::String(standin::kDefaultPin)})
                 .result,
             -1);
    HMODULE planted = LoadLibraryA("CPSW32.dll");
    CHECK(planted != nullptr);
    if (planted != nullptr) FreeLibrary(planted);
    return;
  }

  const std::string from = t.settings().programFolder;
  const std::string program = t.Folder("program");
  const std::string current = t.Folder("current");
  const std::string work = t.Folder("work");
  CHECK(CopyFileA((from + "korvalin_windows_tests.exe").c_str(),
                  (program + "korvalin_windows_tests.exe").c_str(), FALSE));
  CHECK(CopyFileA((from + "korvalin.dll").c_str(), (program + "korvalin.dll").c_str(), FALSE));
  CHECK(CopyFileA((from + "CPSW32.dll").c_str(), (current + "CPSW32.dll").c_str(), FALSE));

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const std::string outputPath = work + "output.txt";
  HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(output != INVALID_HANDLE_VALUE);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process = {};
  std::string command = Argument(program + "korvalin_windows_tests.exe") + " --work " +
                        Argument(work + "run") + " --only " + Argument(kPlantedScenario);
  SetEnvironmentVariableA(kPlantedCheck, "1");
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      current.c_str(), &startup, &process);
  SetEnvironmentVariableA(kPlantedCheck, nullptr);
  CloseHandle(output);
  CHECK(started);
  if (!started) return;
  const bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
  CHECK(ended);
  DWORD exitCode = 1;
  if (ended) GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const std::string shown = ReadFileBytes(outputPath);
  CHECK_EQ(static_cast<uint32_t>(exitCode), 0u);
  CHECK_EQ(shown.find("1 passed, 0 failed") != std::string::npos, true);
  if (exitCode != 0) std::printf("%s", shown.c_str());
}
