// The user break between a system's handler, which notes it, and the run time, which takes
// it at its next check (Os::TakeBreak). The handler runs as a signal handler on Linux and on
// a thread of its own on Windows; the latch is atomics alone, safe in both where they are
// lock-free.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/code_address.h"

namespace qsh::platform {

// Whether the latch's atomics (a flag and an offset) are always lock-free: a system whose
// handler notes the break asynchronously asserts it.
inline constexpr bool kBreakLatchLockFree =
    std::atomic<bool>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free;

// No break pending: as a system installs its handler.
void ClearBreak() noexcept;
// From the handler: a break arrived, interrupting the program at this code offset
// (kOutsideOurCode where it was not in the program's own code).
void NoteBreak(std::uint32_t interrupted_at) noexcept;
// Whether a break is noted and not yet taken (a waiting call gives up then).
bool BreakPending() noexcept;
// Reports, once, a break noted since the last call, and where it interrupted the program.
bool TakeNotedBreak(std::uint32_t& interrupted_at) noexcept;

}  // namespace qsh::platform
