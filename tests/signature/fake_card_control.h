// The tests' hold on the fake card library: it opens the built fake by the same path the signer
// is given through KORVALIN_CARD_LIBRARY, so both reach one instance, and finds its control
// functions with dlsym.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/signature/fake_card/fake_card.h"

namespace korvalin::testing {

// Loads the fake card library for one test, points the signer at it and turns its C control
// functions into callable members. Construction binds the functions and then resets the fake, so
// each object starts from the default script. A test should check ready() before using the
// members, because loading problems are reported as non-fatal failures and leave null pointers.
class FakeCard {
 public:
  FakeCard() {
    handle_ = dlopen(KORVALIN_FAKE_CARD_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
    if (handle_ == nullptr) return;
    Bind("FakeCardReset", &reset);
    Bind("FakeCardRefuseLabel", &refuseLabel);
    Bind("FakeCardSetStatus", &setStatus);
    Bind("FakeCardSetCertificate", &setCertificate);
    Bind("FakeCardSetHolderText", &setHolderText);
    Bind("FakeCardSetPin", &setPin);
    Bind("FakeCardSetSignatureLength", &setSignatureLength);
    Bind("FakeCardSetAnswerLength", &setAnswerLength);
    Bind("FakeCardCertificate", &certificate_);
    Bind("FakeCardCallCount", &callCount_);
    Bind("FakeCardCall", &call_);
    Bind("FakeCardLastDigest", &lastDigest);
    setenv("KORVALIN_CARD_LIBRARY", KORVALIN_FAKE_CARD_PATH, 1);
    if (reset != nullptr) reset();
  }
  // The function pointers must not be called after this, since dlclose may unload the code behind
  // them.
  ~FakeCard() {
    unsetenv("KORVALIN_CARD_LIBRARY");
    if (handle_ != nullptr) dlclose(handle_);
  }
  // A copy would close the same library handle twice.
  FakeCard(const FakeCard&) = delete;
  FakeCard& operator=(const FakeCard&) = delete;

  bool ready() const { return handle_ != nullptr && reset != nullptr && call_ != nullptr; }

  // Copies each line, so the result stays usable after later card calls.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (size_t i = 0; i < callCount_(); ++i) calls.emplace_back(call_(i));
    return calls;
  }
  // Certificate is the fake's own certificate, DER.
  std::vector<uint8_t> Certificate() const {
    // With a capacity of zero nothing is written and only the length comes back, which sizes the
    // buffer for the second call.
    std::vector<uint8_t> der(certificate_(nullptr, 0));
    certificate_(der.data(), der.size());
    return der;
  }
  // The calls made since the last ClearCalls.
  std::vector<std::string> CallsSince(size_t from) const {
    const auto all = Calls();
    return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                             : std::vector<std::string>{};
  }
  size_t CallCount() const { return callCount_(); }

  void (*reset)() = nullptr;
  void (*refuseLabel)(const char*, uint16_t) = nullptr;
  void (*setStatus)(uint16_t, uint16_t) = nullptr;
  void (*setCertificate)(const uint8_t*, size_t) = nullptr;
  void (*setHolderText)(const char*) = nullptr;
  void (*setPin)(const char*) = nullptr;
  void (*setSignatureLength)(int32_t) = nullptr;
  void (*setAnswerLength)(int32_t) = nullptr;
  int (*lastDigest)(uint8_t*) = nullptr;

 private:
  // Deduces the function type from the member, so the cast from dlsym's untyped pointer matches
  // its declaration.
  template <class F>
  void Bind(const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(handle_, name));
    EXPECT_NE(*out, nullptr) << name;
  }

  void* handle_ = nullptr;
  size_t (*certificate_)(uint8_t*, size_t) = nullptr;
  size_t (*callCount_)() = nullptr;
  const char* (*call_)(size_t) = nullptr;
};

}  // namespace korvalin::testing
