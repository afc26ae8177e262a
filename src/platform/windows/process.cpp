// The process around the program on Windows: the life of the WindowsOs, the end, memory kept
// out of the page file, the command line that other processes read.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string_view>

#include "platform/argument_spans.h"
#include "platform/break_latch.h"
#include "platform/flush_beside.h"
#include "platform/windows/native.h"
#include "platform/windows/seams.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

namespace windows {

void EndProcess(std::uint32_t code) {
  ReleaseProgramThread();
  // Every file is closed and every line written. ExitProcess would detach the DLLs while the
  // other threads are gone, and a break's thread that Wine starts then crashes the process
  // (a 32-bit one, now and then): the process ends here, in one step, with all its threads.
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);
}

bool OnWine() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

}  // namespace windows

using windows::EndProcess;
using windows::HoldProgramThread;
using windows::Native;
using windows::ReleaseProgramThread;

WindowsOs::WindowsOs() {
  ClearBreak();
  HoldProgramThread();
  // A program started with Ctrl-C ignored takes it again, as the Linux build takes SIGINT.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

WindowsOs::~WindowsOs() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  for (Temp& temp : temps_) {
    if (temp.flusher) temp.flusher->Finish();
    temp.flusher.reset();
    if (temp.handle != kNoHandle) ::CloseHandle(Native(temp.handle));  // still marked: it goes
    temp.handle = kNoHandle;
  }
  ReleaseProgramThread();
}

void WindowsOs::EndBySignal(int) {
  // As Windows ends a console program that does not handle the event.
  EndProcess(STATUS_CONTROL_C_EXIT);
}

void WindowsOs::LockMemory(const void* data, std::size_t n) {
  ::VirtualLock(const_cast<void*>(data), n);
}

void WindowsOs::UnlockMemory(const void* data, std::size_t n) {
  ::VirtualUnlock(const_cast<void*>(data), n);
}

void WindowsOs::ForgetArgument(int position) {
  wchar_t* line = ::GetCommandLineW();
  if (line == nullptr || position < 1) return;
  const auto spans = ArgumentSpans(
      std::u16string_view(reinterpret_cast<const char16_t*>(line), std::wcslen(line)));
  if (static_cast<std::size_t>(position) >= spans.size()) return;
  // Blanks in its place: the other arguments stay where they are; quotes go too, so that what
  // is left splits as before without it.
  for (std::size_t i = spans[position].first; i < spans[position].second; ++i) line[i] = L' ';
}

}  // namespace qsh::platform
