// The methods the plug-in offers to applications, in registration order.
#pragma once

#include <cstddef>
#include <span>

#include "host/host_interface.h"

namespace korvalin::host {

inline constexpr size_t kMethodCount = 24;
// The control is registered after this many methods, before the rest.
inline constexpr size_t kMethodsBeforeControl = 7;

// MethodTable returns the 24 method records in registration order: each with its handler, a
// null setter and its declaration. The records never change.
std::span<const MethodRecord> MethodTable();

}  // namespace korvalin::host
