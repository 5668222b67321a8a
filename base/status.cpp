#include "base/status.h"

namespace korvalin {

const char* StatusName(Status status) {
  switch (status) {
    case kStatusOk: return "success";
    case kStatusFailure: return "operation failed";
    case kStatusNotOpen: return "stream not open or output area too small";
    case kStatusCheckMismatch: return "check value differs or unpacking failed";
    case kStatusNoArmour: return "no armour block, or a block too short";
    case kStatusNoBlockKey: return "the key named by the block does not exist";
    case kStatusBadVersion: return "unsupported block version";
    case kStatusNoMemory: return "out of memory or buffer too large";
    case kStatusKeyRange: return "key length or key position out of range";
    case kStatusCannotCreate: return "a file cannot be created";
    case kStatusLzoFailed: return "compression or decompression failed";
    case kStatusLzoInit: return "the compression library cannot be initialised";
    case kStatusShortRead: return "a file cannot be read completely";
    case kStatusShortWrite: return "a file cannot be written completely";
    case kStatusMissingFile: return "a file or key file does not exist";
    case kStatusTooLarge: return "the file is too large";
    case kStatusEmptyPackage: return "the package holds no entries";
    default: return status > 0 ? "card library status" : "unknown failure";
  }
}

}  // namespace korvalin
