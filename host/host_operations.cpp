#include "host/host_operations.h"

#include <cstring>

#include "engine/byte_kernels.h"
#include "platform/unicode.h"

namespace korvalin::host {
namespace {

// Indexed by HostOp, so the order must follow the enum: kStringGetCString is 3 and picks the
// fourth name.
constexpr const char* kHostOpNames[] = {
    "RegisterPluginVersion",
    "PluginRegisterMethod",
    "PluginRegisterControl",
    "StringGetCString",
    "StringGetByteCount",
    "REALBuildString",
    "GetEventInstance",
    "GetControlBounds",
    "REALGetControlGraphics",
    "REALGraphicsDC",
    "REALinRuntime",
    "ctlPosSetter",
};
// Stops the build on a missing or extra name, but not on two swapped ones, which would cast an
// answer to the wrong signature.
static_assert(sizeof kHostOpNames / sizeof kHostOpNames[0] == static_cast<size_t>(HostOp::kCount));

constexpr size_t kOpCount = static_cast<size_t>(HostOp::kCount);

// The only state kept between calls: the resolver and what it answered. Handlers run one at a
// time on the host's thread, so no lock guards it.
HostResolver gResolver = nullptr;
HostOperation gResolved[kOpCount] = {};
// Kept apart from gResolved so that a null answer still counts as an answer and the host is not
// asked for that name again.
bool gLookedUp[kOpCount] = {};

constexpr char kEmptyText[] = "";

}  // namespace

void SetHostResolver(HostResolver resolver) {
  gResolver = resolver;
  for (size_t i = 0; i < kOpCount; ++i) {
    gResolved[i] = nullptr;
    gLookedUp[i] = false;
  }
}

const char* HostOpName(HostOp op) {
  const size_t index = static_cast<size_t>(op);
  return index < kOpCount ? kHostOpNames[index] : "";
}

HostOperation ResolveHostOp(HostOp op) {
  const size_t index = static_cast<size_t>(op);
  // The range test also turns away kCount, which equals kOpCount and would index one past the
  // arrays.
  if (index >= kOpCount || gResolver == nullptr) return nullptr;
  if (!gLookedUp[index]) {
    gResolved[index] = gResolver(kHostOpNames[index]);
    gLookedUp[index] = true;
  }
  return gResolved[index];
}

void RegisterPluginVersion(int32_t version) {
  auto f = HostFunction<RegisterPluginVersionFunction>(HostOp::kRegisterPluginVersion);
  if (f != nullptr) f(version);
}

void RegisterMethod(const MethodRecord* method) {
  auto f = HostFunction<PluginRegisterMethodFunction>(HostOp::kPluginRegisterMethod);
  if (f != nullptr) f(method);
}

void RegisterControl(ControlRecord* control) {
  auto f = HostFunction<PluginRegisterControlFunction>(HostOp::kPluginRegisterControl);
  if (f != nullptr) f(control);
}

const char* ReadHostString(HostString string) {
  if (string == nullptr) return kEmptyText;
  auto f = HostFunction<StringGetCStringFunction>(HostOp::kStringGetCString);
  if (f == nullptr) return kEmptyText;
  const char* bytes = f(string);
  return bytes != nullptr ? bytes : kEmptyText;
}

HostPath::HostPath(HostString string) {
  // An invalid UTF-8 byte: refused by every path function, found nowhere.
  if (!platform::AnsiToUtf8(ReadHostString(string), &utf8_)) utf8_.assign(1, static_cast<char>(0xFF));
}

bool HostStringByteCount(HostString string, size_t* count) {
  auto f = HostFunction<StringGetByteCountFunction>(HostOp::kStringGetByteCount);
  if (f == nullptr) return false;
  // A null handle has length 0 without a call to the host.
  const int32_t n = string != nullptr ? f(string) : 0;
  *count = n > 0 ? static_cast<size_t>(n) : 0;
  return true;
}

void AssignHostString(HostString* slot, const char* bytes, size_t count) {
  if (slot == nullptr) return;
  auto f = HostFunction<REALBuildStringFunction>(HostOp::kREALBuildString);
  // Tested before the cast to int32_t below, which could not hold a count of 2147483648.
  if (f == nullptr || count > static_cast<size_t>(INT32_MAX)) {
    *slot = nullptr;
    return;
  }
  // A null pointer overrides the count, so the host is never told to read bytes from null.
  if (bytes == nullptr) {
    bytes = kEmptyText;
    count = 0;
  }
  *slot = f(bytes, static_cast<int32_t>(count));
}

void AssignHostText(HostString* slot, const char* text) {
  if (text == nullptr) text = kEmptyText;
  AssignHostString(slot, text, TextLength(text));
}

void AssignEmptyHostString(HostString* slot) { AssignHostString(slot, kEmptyText, 0); }

}  // namespace korvalin::host
