// The plug-in's side of the host: the resolver handed to REALPluginMain, the operations found
// through it, and the string conversions every handler goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_interface.h"

namespace korvalin::host {

// SetHostResolver keeps |resolver| for the life of the library and forgets every operation
// resolved through an earlier one. REQUIRES: called from the entry point, before any handler.
void SetHostResolver(HostResolver resolver);

// The operations the plug-in looks up by name.
enum class HostOp {
  kRegisterPluginVersion,
  kPluginRegisterMethod,
  kPluginRegisterControl,
  kStringGetCString,
  kStringGetByteCount,
  kREALBuildString,
  kGetEventInstance,
  kGetControlBounds,
  kREALGetControlGraphics,
  kREALGraphicsDC,
  kREALinRuntime,
  kCtlPosSetter,
  kCount,
};

// HostOpName returns the name the resolver knows |op| by.
const char* HostOpName(HostOp op);

// ResolveHostOp returns the operation, asking the resolver on first use only and keeping the
// answer; null when the host has no such operation or no resolver was given.
HostOperation ResolveHostOp(HostOp op);

// HostFunction returns the operation as its own signature F (see host_interface.h), or null.
template <class F>
F HostFunction(HostOp op) {
  return reinterpret_cast<F>(ResolveHostOp(op));
}

// AsHostOperation turns a handler or callback into the generic form the records hold; the host
// calls it back with the signature its declaration gives.
template <class F>
HostOperation AsHostOperation(F* function) {
  return reinterpret_cast<HostOperation>(function);
}

// Registration. A host that lacks the operation is not called.
void RegisterPluginVersion(int32_t version);
void RegisterMethod(const MethodRecord* method);
void RegisterControl(ControlRecord* control);

// ReadHostString returns the bytes of |string| up to its first NUL, NUL-terminated and readable
// until the handler returns. Never null: a null handle, a null answer of the host or a host
// without "StringGetCString" give the empty text.
const char* ReadHostString(HostString string);

// HostPath is a path (or a '|'-separated list of paths) that the host handed over in its ANSI
// code page, as the UTF-8 that every path function of the engines takes: converted once, here.
// A text the system cannot convert becomes one that names no file, so the call fails as for a
// missing one. Readable while the HostPath lives.
class HostPath {
 public:
  explicit HostPath(HostString string);
  const char* get() const { return utf8_.c_str(); }

 private:
  std::string utf8_;
};

// HostStringByteCount sets *count to the string's whole length in bytes and returns true when
// the host answers "StringGetByteCount"; otherwise it returns false and leaves *count alone.
bool HostStringByteCount(HostString string, size_t* count);

// AssignHostString stores into *slot a new host string holding exactly |count| bytes from
// |bytes|. The slot is always replaced: with null (the empty text) when the host cannot build a
// string or the count does not fit the host's 32-bit count. Does nothing for a null slot.
void AssignHostString(HostString* slot, const char* bytes, size_t count);

// AssignHostText stores the bytes of |text| before its NUL (the empty text for null).
void AssignHostText(HostString* slot, const char* text);

// AssignEmptyHostString stores the empty text.
void AssignEmptyHostString(HostString* slot);

}  // namespace korvalin::host
