// The five card methods and the one state handlers keep between calls: the current card signer.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/status.h"
#include "host/handlers.h"
#include "host/host_operations.h"
#include "platform/secure_memory.h"
#include "signature/card_signer.h"

namespace korvalin::host {
namespace {

// The current card signer: none until the first RBSignInit, then the newest one made. The host
// calls handlers one at a time, so nothing guards it. It lives until the library is unloaded,
// which destroys it (and lets go of the card library it loaded).
std::unique_ptr<CardSigner> gCurrentSigner;

constexpr size_t kCertificateAreaSize = 5000;
constexpr size_t kSignAreaBase = 3000;

}  // namespace

int32_t RBSignInit() {
  std::unique_ptr<CardSigner> fresh(new (std::nothrow) CardSigner());
  if (fresh == nullptr) return kStatusNoMemory;
  // The earlier signer's connection ends first, and with it the PIN login made on it: a new
  // signer signs only once a PIN has been presented on its own connection. The earlier signer
  // itself goes only after the new one opened, so that the card library stays loaded across
  // the replacement.
  if (gCurrentSigner != nullptr) (void)gCurrentSigner->EndConnection();
  const Status status = fresh->SignerOpen();
  gCurrentSigner = std::move(fresh);
  return status;
}

int32_t RBSignKill() {
  if (gCurrentSigner == nullptr) return kStatusOk;
  return gCurrentSigner->SignerClose();
}

int32_t RBSignMem(HostString donnees, HostString* resultat, HostString idmessage, int32_t mode,
                  HostString codeporteur) {
  const char* data = ReadHostString(donnees);
  const size_t length = std::strlen(data);
  if (gCurrentSigner == nullptr) {
    AssignEmptyHostString(resultat);
    return kStatusFailure;
  }
  if (length > (SIZE_MAX - kSignAreaBase) / 3) {
    AssignEmptyHostString(resultat);
    return kStatusNoMemory;
  }
  const size_t areaSize = length * 3 + kSignAreaBase;
  std::unique_ptr<char[]> area(new (std::nothrow) char[areaSize]);
  if (area == nullptr) {
    AssignEmptyHostString(resultat);
    return kStatusNoMemory;
  }
  // The signed text holds the text: wiped once the host has its copy.
  const platform::WipeOnExit wipeArea(area.get(), areaSize);
  area[0] = '\0';
  const Status status = gCurrentSigner->SignText(data, area.get(), areaSize,
                                                 ReadHostString(idmessage), mode,
                                                 ReadHostString(codeporteur));
  AssignHostText(resultat, area.get());
  return status;
}

int32_t RBGetX509Auth(HostString* resultat) {
  if (gCurrentSigner == nullptr) {
    AssignEmptyHostString(resultat);
    return kStatusFailure;
  }
  char area[kCertificateAreaSize];
  area[0] = '\0';
  const Status status = gCurrentSigner->ReadAuthCertificate(area, sizeof area);
  AssignHostText(resultat, area);
  return status;
}

int32_t RBAuth(HostString x509AuthHex, HostString codePorteur) {
  if (gCurrentSigner == nullptr) return kStatusFailure;
  return gCurrentSigner->AuthenticateHolder(ReadHostString(x509AuthHex),
                                            ReadHostString(codePorteur));
}

}  // namespace korvalin::host
