#include "platform/folder_names.h"

namespace korvalin::platform {

// A POSIX folder opens a file by its one name.
bool OpensAnotherName(const char*) { return false; }

}  // namespace korvalin::platform
