// The encryption tool's main program: banner, the choice between help screen, missing-input
// message and a run, and the lines around a run.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "platform/runtime/profile.h"
#include "platform/runtime/runtime.h"
#include "trap/error_trap.h"

namespace qsh::front {

// The mode as the tool reads it: the first three characters, the first one upper-cased.
std::string ModeOf(std::string_view argument);

// The run sequence on a run time. The trap outlives it: it reports from the termination.
void RunSequence(platform::Runtime& rt, trap::ErrorTrap& trap);

// The whole program on an OS: returns the process exit code. args excludes the program name.
int Main(platform::Os& os, const platform::Profile& profile, std::vector<std::string> args);

}  // namespace qsh::front
