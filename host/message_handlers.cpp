// The four message methods: host strings in, one driver call, host strings out.
#include "engine/message.h"
#include "base/status.h"
#include "host/handlers.h"
#include "host/host_operations.h"

namespace korvalin::host {
namespace {

// OwnedText releases a text handed out by the message drivers on every path.
class OwnedText {
 public:
  OwnedText() = default;
  // text_ is still null here when the driver stored nothing.
  ~OwnedText() { ReleaseMessageText(&text_); }
  // A copy would hold the same pointer and release the text twice.
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;

  char** out() { return &text_; }
  const char* get() const { return text_; }

 private:
  char* text_ = nullptr;
};

// Does the work of both encrypting methods, which differ only in where |param| comes from. Its
// status goes back to the application unchanged.
int32_t Encrypt(HostString donnees, HostString* resultat, HostString username, HostString keypath,
                HostString fieldto, HostString fieldcc, HostString fieldBCC, const char* param) {
  const char* message = ReadHostString(donnees);
  const char* userName = ReadHostString(username);
  // Has to stay a named local: keyFolder points into its string, and a temporary would be gone
  // before the driver call.
  const HostPath keys(keypath);
  const char* keyFolder = keys.get();
  const char* to = ReadHostString(fieldto);
  const char* cc = ReadHostString(fieldcc);
  const char* bcc = ReadHostString(fieldBCC);
  OwnedText out;
  const Status status = EncryptMessage(message, out.out(), userName, keyFolder, to, cc, bcc, param);
  // The host string is built while |out| still owns the text, which is released on return. On
  // failure null is passed, so text from a failed call is not handed over.
  AssignHostText(resultat, status == kStatusOk ? out.get() : nullptr);
  return status;
}

}  // namespace

int32_t RBKorvaliner(HostString donnees, HostString* resultat, HostString username,
                     HostString keypath, HostString fieldto, HostString fieldcc,
                     HostString fieldBCC) {
  return Encrypt(donnees, resultat, username, keypath, fieldto, fieldcc, fieldBCC, "");
}

int32_t RBKorvalinerPerso(HostString donnees, HostString* resultat, HostString username,
                          HostString keypath, HostString fieldto, HostString fieldcc,
                          HostString fieldBCC, HostString param) {
  // Converted here so that Encrypt can take plain C text from both of its callers.
  return Encrypt(donnees, resultat, username, keypath, fieldto, fieldcc, fieldBCC,
                 ReadHostString(param));
}

int32_t RBKorDecrypter(HostString donnees, HostString* resultat, HostString keypath) {
  const char* text = ReadHostString(donnees);
  const HostPath keys(keypath);
  const char* keyFolder = keys.get();
  OwnedText body;
  OwnedText tail;  // released unread
  // The driver fills two texts, so |tail| is passed even though this method has no result to put
  // it in.
  const Status status = DecryptMessage(text, body.out(), keyFolder, tail.out());
  AssignHostText(resultat, status == kStatusOk ? body.get() : nullptr);
  return status;
}

// Makes the same driver call as RBKorDecrypter, but hands the second text back through |param|.
int32_t RBKorDecrypterParam(HostString donnees, HostString* resultat, HostString keypath,
                            HostString* param) {
  const char* text = ReadHostString(donnees);
  const HostPath keys(keypath);
  const char* keyFolder = keys.get();
  OwnedText body;
  OwnedText tail;
  const Status status = DecryptMessage(text, body.out(), keyFolder, tail.out());
  AssignHostText(resultat, status == kStatusOk ? body.get() : nullptr);
  // Both slots are written on failure too, so a value the caller held before the call cannot pass
  // for a result.
  AssignHostText(param, status == kStatusOk ? tail.get() : nullptr);
  return status;
}

}  // namespace korvalin::host
