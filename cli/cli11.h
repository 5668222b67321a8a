// The command line parser, as every file of the command includes it.
#pragma once

#include <CLI/CLI.hpp>
