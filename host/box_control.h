// The Box control class that the plug-in registers beside its methods: a square of one colour,
// framed in black and crossed by a diagonal from its top-left corner.
#pragma once

#include "host/host_interface.h"

namespace korvalin::host {

// BoxControlRecord returns the control's description record, handed to the host once at start-up.
// It lists one property (BackColor, the 32-bit colour 0x00RRGGBB that the host keeps at offset 0
// of each instance's data), two methods (MakeRed, ColorComponent), one event (Action) and the
// init and paint callbacks. The host may set the record's reserved word (where the instance data
// starts inside an instance) and the event's reserved word; the control reads both at each call.
ControlRecord* BoxControlRecord();

}  // namespace korvalin::host
