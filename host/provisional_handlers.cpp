#include "host/provisional_handlers.h"

namespace korvalin::host {

// Every method of the table has its real handler; a method added later without one gets its
// stand-in here, next to its name.
std::span<const ProvisionalHandler> ProvisionalHandlers() { return {}; }

}  // namespace korvalin::host
