#include "host/provisional_handlers.h"

#include "engine/status.h"
#include "host/handlers.h"
#include "host/host_operations.h"

namespace korvalin::host {

int32_t RBSignInit() { return kStatusFailure; }

int32_t RBSignKill() { return kStatusFailure; }

int32_t RBSignMem(HostString, HostString* resultat, HostString, int32_t, HostString) {
  AssignEmptyHostString(resultat);
  return kStatusFailure;
}

int32_t RBGetX509Auth(HostString* resultat) {
  AssignEmptyHostString(resultat);
  return kStatusFailure;
}

int32_t RBAuth(HostString, HostString) { return kStatusFailure; }

int32_t RBKorvalinerPJ(HostString, HostString, HostString, HostString, HostString, int32_t) {
  return kStatusFailure;
}

int32_t RBKorDecrypterPJ(HostString, HostString, HostString) { return kStatusFailure; }

int32_t RBTranslationPJ(HostString, HostString, HostString, HostString) { return kStatusFailure; }

namespace {

const ProvisionalHandler kProvisional[] = {
    {"RBSignInit", AsHostOperation(&RBSignInit)},
    {"RBSignKill", AsHostOperation(&RBSignKill)},
    {"RBSignMem", AsHostOperation(&RBSignMem)},
    {"RBGetX509Auth", AsHostOperation(&RBGetX509Auth)},
    {"RBAuth", AsHostOperation(&RBAuth)},
    {"RBKorvalinerPJ", AsHostOperation(&RBKorvalinerPJ)},
    {"RBKorDecrypterPJ", AsHostOperation(&RBKorDecrypterPJ)},
    {"RBTranslationPJ", AsHostOperation(&RBTranslationPJ)},
};

}  // namespace

std::span<const ProvisionalHandler> ProvisionalHandlers() { return kProvisional; }

}  // namespace korvalin::host
