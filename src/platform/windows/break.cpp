// The user break on Windows: Ctrl-C and Ctrl-Break reach the console control handler on a
// thread of its own, which notes where the program was and cancels its blocking call until
// the run time takes the break.
#include <windows.h>

#include <cstdint>

#include "platform/break_latch.h"
#include "platform/code_address.h"
#include "platform/windows/native.h"
#include "platform/windows/seams.h"
#include "platform/windows/win32_codes.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

namespace {

// A real handle of the thread that runs the program, for the handler to look at and cancel
// the calls of, for as long as it runs the program; null once it goes on to end the process.
// The lock keeps the handler from suspending it then: a thread suspended while it ends the
// process, its suspender ended with the other threads, is never resumed (Wine hangs so).
SRWLOCK g_main_lock = SRWLOCK_INIT;
HANDLE g_main_thread = nullptr;

// Where the program's thread was, stopped for as long as it takes to read it.
std::uint32_t WhereTheProgramIs() {
  std::uint32_t offset = kOutsideOurCode;
  ::AcquireSRWLockExclusive(&g_main_lock);
  if (g_main_thread != nullptr && ::SuspendThread(g_main_thread) != static_cast<DWORD>(-1)) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (::GetThreadContext(g_main_thread, &context)) {
#if defined(_M_X64) || defined(__x86_64__)
      offset = OffsetInOurCode(static_cast<std::uintptr_t>(context.Rip));
#elif defined(_M_IX86) || defined(__i386__)
      offset = OffsetInOurCode(static_cast<std::uintptr_t>(context.Eip));
#endif
    }
    ::ResumeThread(g_main_thread);
  }
  ::ReleaseSRWLockExclusive(&g_main_lock);
  return offset;
}

// Cancels the blocking call of the program's thread; false once it no longer runs the program.
bool CancelTheProgramsCall() {
  ::AcquireSRWLockExclusive(&g_main_lock);
  const bool running = g_main_thread != nullptr;
  if (running) ::CancelSynchronousIo(g_main_thread);
  ::ReleaseSRWLockExclusive(&g_main_lock);
  return running;
}

}  // namespace

namespace windows {

void HoldProgramThread() {
  ::AcquireSRWLockExclusive(&g_main_lock);
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                    &g_main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  ::ReleaseSRWLockExclusive(&g_main_lock);
}

void ReleaseProgramThread() {
  ::AcquireSRWLockExclusive(&g_main_lock);
  if (g_main_thread != nullptr) ::CloseHandle(g_main_thread);
  g_main_thread = nullptr;
  ::ReleaseSRWLockExclusive(&g_main_lock);
}

IoCode Failure(DWORD error, IoOp op) {
  if (Cancelled(error) && BreakPending()) return dos::kBreak;
  return DosCodeFromWin32(error, op);
}

}  // namespace windows

// The break is noted on the handler's thread and taken on the program's: the latch's atomics
// are lock-free, so that neither thread ever waits for the other.
static_assert(kBreakLatchLockFree);

// Ctrl-C and Ctrl-Break arrive on a new thread. The program's thread is stopped for as long
// as it takes to read where it was, then the break waits for the program's next check.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  NoteBreak(WhereTheProgramIs());
  // A console write blocked on a full pipe would never come back to see the break: cancel
  // the program's blocking call until it has taken the break (or for two seconds, after
  // which it is computing or gone). A call cancelled after that is simply made again.
  for (int i = 0; i < 200 && BreakPending() && CancelTheProgramsCall(); ++i) ::Sleep(10);
  return TRUE;
}

bool WindowsOs::TakeBreak(std::uint32_t& interrupted_at) {
  return TakeNotedBreak(interrupted_at);
}

}  // namespace qsh::platform
