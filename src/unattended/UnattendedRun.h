// The unattended run: the jobs of the command line without a window and
// without a question, a short summary on the console it was started from, and
// an exit code.
#pragma once

#include "unattended/CommandLine.h"

namespace kx {

// For StartMode::Unattended, Usage and UsageError; the process exit code.
int RunCommandLine(const CommandLine& line);

}  // namespace kx
