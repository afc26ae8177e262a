// The flushes of a temporary file while it is written, beside the run, so that the flush
// before the replacement has little left.
#include <windows.h>

#include <cstdint>

#include "platform/flush_beside.h"
#include "platform/windows/native.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

namespace {

// A disk keeps written data in the system's cache and its own until a flush, which before the
// replacement would then wait for the whole file while the disk had been idle. So every
// kFlushEvery bytes a thread flushes the file beside the run (see FlushBeside), through a
// handle of its own. The break handler knows only the program's thread: this one is neither
// stopped nor cancelled.
constexpr std::uint32_t kFlushEvery = std::uint32_t{8} << 20;

std::shared_ptr<FlushBeside> StartFlushBeside(HANDLE h) {
  HANDLE own = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return FlushBeside::Start(
      reinterpret_cast<std::intptr_t>(own),
      [](std::intptr_t o) -> std::uint32_t {
        return ::FlushFileBuffers(reinterpret_cast<HANDLE>(o)) ? ERROR_SUCCESS : ::GetLastError();
      },
      [](std::intptr_t o) { ::CloseHandle(reinterpret_cast<HANDLE>(o)); });
}

}  // namespace

void WindowsOs::Written(Handle h, std::uint32_t put) {
  for (Temp& temp : temps_) {
    if (temp.handle != h) continue;
    temp.unflushed += put;
    if (temp.unflushed < kFlushEvery || temp.no_flusher) return;
    temp.unflushed = 0;
    if (!temp.flusher) {
      temp.flusher = StartFlushBeside(windows::Native(h));
      temp.no_flusher = !temp.flusher;
    }
    if (temp.flusher) temp.flusher->Request();
    return;
  }
}

std::uint32_t WindowsOs::StopFlushes(Handle h) {
  for (Temp& temp : temps_) {
    if (temp.handle != h || !temp.flusher) continue;
    const std::uint32_t error = temp.flusher->Finish();
    temp.flusher.reset();
    return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace qsh::platform
