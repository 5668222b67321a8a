// Six methods that applications may still call but that do no work: they answer the same
// whatever they are given and read none of their arguments.
#include "base/status.h"
#include "host/handlers.h"
#include "host/host_operations.h"

namespace korvalin::host {

void RBMacToWin(HostString /*donnees*/, HostString* resultat) { AssignEmptyHostString(resultat); }

void RBWinToMac(HostString /*donnees*/, HostString* resultat) { AssignEmptyHostString(resultat); }

int32_t RBAppendToFile(HostObject /*fichier*/, HostString /*chaine*/) { return kStatusFailure; }

// from and dest are left as the caller gave them.
int32_t RBGetEIMSFromDest(HostObject /*fichier*/, HostString* /*from*/, HostString* /*dest*/) {
  return kStatusFailure;
}

int32_t RBWriteCryptedFile(HostString /*donnees*/, HostString /*from*/, HostString /*dest*/) {
  return kStatusFailure;
}

int32_t RBWriteCryptedFile2(HostString /*uniqueidname*/, HostString /*rootfolder*/,
                            HostString /*donnees*/, HostString /*from*/, HostString /*dest*/) {
  return kStatusFailure;
}

}  // namespace korvalin::host
