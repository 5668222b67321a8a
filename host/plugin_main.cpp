// The library's one exported function. The build exports REALPluginMain alone (see exports.map
// and korvalin_plugin.def) and keeps every other symbol hidden.
#include "host/box_control.h"
#include "host/host_interface.h"
#include "host/host_operations.h"
#include "host/method_table.h"

namespace {

constexpr int32_t kPluginInterfaceVersion = 6;

}  // namespace

// REALPluginMain is called once by the host right after loading the library: it keeps the
// resolver, announces the interface version, then registers the first seven methods, the Box
// control and the remaining methods, in that fixed order. Nothing else is initialised.
extern "C" void REALPluginMain(HostResolver resolver) {
  using namespace korvalin::host;
  SetHostResolver(resolver);
  RegisterPluginVersion(kPluginInterfaceVersion);
  const auto methods = MethodTable();
  for (size_t i = 0; i < methods.size(); ++i) {
    if (i == kMethodsBeforeControl) RegisterControl(BoxControlRecord());
    RegisterMethod(&methods[i]);
  }
}
