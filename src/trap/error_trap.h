// The run-time error trap: an exit procedure that reports halts with a non-zero code,
// run-time errors and user breaks in plain words instead of the run time's one-line notice.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/runtime/runtime.h"

namespace qsh::trap {

// The text of an error number; an exact match, "Not defined!" for numbers without an entry.
std::string_view ErrorText(std::int32_t number);

struct ErrorTrap {
  platform::ExitProc SavedExitProc;
};

// Hooks the trap into the exit-procedure slot, keeping the procedure that was there.
void InstallErrorTrap(platform::Runtime& rt, ErrorTrap& trap);
// Puts the kept procedure back, so that a normal end reports nothing.
void RemoveErrorTrap(platform::Runtime& rt, ErrorTrap& trap);
// The exit procedure itself; only the termination sequence calls it.
void ErrorTrapExit(platform::Runtime& rt, ErrorTrap& trap);

}  // namespace qsh::trap
