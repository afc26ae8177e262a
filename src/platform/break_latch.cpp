#include "platform/break_latch.h"

namespace qsh::platform {

namespace {

std::atomic<bool> g_pending{false};
std::atomic<std::uint32_t> g_offset{kOutsideOurCode};

}  // namespace

void ClearBreak() noexcept {
  g_pending.store(false, std::memory_order_release);
}

void NoteBreak(std::uint32_t interrupted_at) noexcept {
  // The offset first: whoever sees the flag sees where the break came.
  g_offset.store(interrupted_at, std::memory_order_relaxed);
  g_pending.store(true, std::memory_order_release);
}

bool BreakPending() noexcept {
  return g_pending.load(std::memory_order_acquire);
}

bool TakeNotedBreak(std::uint32_t& interrupted_at) noexcept {
  if (!g_pending.exchange(false, std::memory_order_acq_rel)) return false;
  interrupted_at = g_offset.load(std::memory_order_relaxed);
  return true;
}

}  // namespace qsh::platform
