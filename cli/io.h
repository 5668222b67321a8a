// The command's input and output are platform/output.h's: the names the subcommands use.
#pragma once

#include "platform/output.h"

namespace korvalin::cli {

using platform::CheckKeyFolder;
using platform::InputFileExists;
using platform::InputName;
using platform::JoinPath;
using platform::MappedInput;
using platform::OpenInput;
using platform::OutputFiles;
using platform::OutputIsFree;
using platform::OutputName;
using platform::PrepareFolder;
using platform::ReadAll;
using platform::ReadChunks;
using platform::ReadInput;
using platform::Staging;
using platform::StreamedOutput;
using platform::WriteOutput;

}  // namespace korvalin::cli
