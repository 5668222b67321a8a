// The Box control class that the plug-in registers beside its methods.
#pragma once

#include "host/host_interface.h"

namespace korvalin::host {

// BoxControlRecord returns the control's description record, handed to the host once at start-up;
// the host may set its reserved word. For now the record carries the class's identity and sizes
// only: no properties, methods or events, and no callbacks.
ControlRecord* BoxControlRecord();

}  // namespace korvalin::host
