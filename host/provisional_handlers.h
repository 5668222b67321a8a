// Stand-in handlers for the methods whose engines are not wired in yet. Each answers as a
// failing engine would: -1, and the empty string in every ByRef result. Each real handler that
// arrives removes its method from this list; the list then shrinks to nothing.
#pragma once

#include <span>

#include "host/host_interface.h"

namespace korvalin::host {

struct ProvisionalHandler {
  const char* name;        // the method's name, as its declaration starts
  HostOperation handler;   // the stand-in the method table registers
};

// ProvisionalHandlers lists every stand-in still in use.
std::span<const ProvisionalHandler> ProvisionalHandlers();

}  // namespace korvalin::host
