// MimeUnpacker::UnpackMail of any mail into three fresh folders: files land only directly in
// them, and the status is 0, -1 or -3.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "mail/mime_unpacker.h"

using namespace korvalin;

namespace {
const fuzzing::Jail& OutputJail() {
  static const fuzzing::Jail jail({"mail", "html", "pj"});
  return jail;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzing::Jail& jail = OutputJail();
  jail.Prepare();
  MimeUnpacker unpacker;
  const Status status =
      unpacker.UnpackMail(std::string_view(reinterpret_cast<const char*>(data), size),
                          jail.folder(0), jail.folder(1), jail.folder(2), 0);
  if (status != kStatusOk && status != kStatusFailure && status != kStatusCheckMismatch) {
    fuzzing::Die("unexpected status");
  }
  jail.CheckAndEmpty();
  return 0;
}
