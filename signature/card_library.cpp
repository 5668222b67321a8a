/*
 * Loads a card library and resolves its ten operations into typed function pointers, all or none.
 * Load picks the path for the platform, LoadFrom opens it and has Bind fill each pointer, and
 * Forget empties the object again. The pointers are valid only while library_ stays open, so both
 * are dropped together.
 */
#include "signature/card_library.h"

#include <cstdio>
#include <cstdlib>

#include "base/status.h"

namespace korvalin {
namespace {

platform::LibraryOperation FindOperation(const platform::SharedLibrary& library,
                                         uint16_t ordinal) {
  if constexpr (platform::LibrariesExportByOrdinal()) {
    return library.FindOrdinal(ordinal);
  } else {
    char name[24];
    // The longest name takes 11 letters, 5 digits (65535) and the NUL: 17 of the 24 bytes.
    std::snprintf(name, sizeof name, "CardOrdinal%u", static_cast<unsigned>(ordinal));
    return library.FindExport(name);
  }
}

// F comes from the field passed in and is not compared with the export at run time, so each
// ordinal must be paired with the field of its own signature.
template <class F>
bool Bind(const platform::SharedLibrary& library, uint16_t ordinal, F* out) {
  *out = reinterpret_cast<F>(FindOperation(library, ordinal));
  return *out != nullptr;
}

}  // namespace

int32_t CardLibrary::Load() {
  if constexpr (platform::LibrariesExportByOrdinal()) {
    return LoadFrom(kCardLibraryWindowsName);
  } else {
    return LoadFrom(std::getenv(kCardLibraryVariable));
  }
}

int32_t CardLibrary::LoadFrom(const char* path) {
  Forget();
  if (library_.Open(path) != 0) return kStatusFailure;
  // The chain stops at the first missing export with the earlier pointers already set, hence the
  // Forget below.
  const bool all = Bind(library_, kCardOrdinalOpen, &open) &&
                   Bind(library_, kCardOrdinalClose, &close) &&
                   Bind(library_, kCardOrdinalReadInfo, &readInfo) &&
                   Bind(library_, kCardOrdinalPresentPin, &presentPin) &&
                   Bind(library_, kCardOrdinalAuthData, &authData) &&
                   Bind(library_, kCardOrdinalAnswer, &answer) &&
                   Bind(library_, kCardOrdinalSign, &sign) &&
                   Bind(library_, kCardOrdinalCheck, &check) &&
                   Bind(library_, kCardOrdinalReadCertificate, &readCertificate) &&
                   Bind(library_, kCardOrdinalReadHolder, &readHolder);
  if (!all) {
    Forget();
    return kStatusFailure;
  }
  return kStatusOk;
}

void CardLibrary::Forget() {
  open = nullptr;
  close = nullptr;
  readInfo = nullptr;
  presentPin = nullptr;
  authData = nullptr;
  answer = nullptr;
  sign = nullptr;
  check = nullptr;
  readCertificate = nullptr;
  readHolder = nullptr;
  library_.Close();
}

}  // namespace korvalin
