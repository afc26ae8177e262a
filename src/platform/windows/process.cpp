// The process around the program on Windows: the life of the WindowsOs, the end, memory kept
// out of the page file, the command line that other processes read.
#include <windows.h>
// After windows.h, which it builds on.
#include <winternl.h>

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

namespace {

// Whether the calling thread is the process's only one, as the system counts them.
bool OnlyThread() {
  using Query = LONG(NTAPI*)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  ULONG last = 0;
  return query != nullptr &&
         query(::GetCurrentThread(), ThreadAmILastThread, &last, sizeof last, nullptr) == 0 &&
         last != 0;
}

#if defined(__i386__) || defined(__x86_64__)
// Whether Wine runs on Linux, whose system calls a 32-bit program reaches by int 0x80 and a
// 64-bit one by syscall.
bool WineOnLinux() {
  using HostVersion = void(__cdecl*)(const char**, const char**);
  const auto host = reinterpret_cast<HostVersion>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_host_version")));
  const char* system = nullptr;
  const char* release = nullptr;
  if (host != nullptr) host(&system, &release);
  return system != nullptr && std::string_view(system) == "Linux";
}
#endif

}  // namespace

void EndProcess(std::uint32_t code) {
  ReleaseProgramThread();
  // Every file is closed and every line written. Wine answers a Ctrl-C (its SIGINT) with a
  // thread of its own, started from the signal handler on the thread the signal reached, to
  // run the console handler; a 32-bit thread that the end of the process stops while it is
  // still being started takes the process down by SIGSEGV, the exit code lost. So under
  // 32-bit Wine this thread takes no SIGINT from here on (it stays pending), and the process
  // ends once every break thread started before has gone (our handler now returns at once;
  // for at most two seconds); with no other thread left, none can be started. Then it ends
  // in one step, with all its threads (ExitProcess would first detach the DLLs).
  if (OnWine()) {
    HoldInterruptsOnThisThread();
    WaitUntilOnlyThread(2000);
  }
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);
}

bool OnWine() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

}  // namespace windows

long LinuxSignalCall(SignalCall call, long a, const void* in, void* out) {
  constexpr long kNoSuchCall = -38;  // -ENOSYS
#if defined(__i386__) || defined(__x86_64__)
  if (!windows::OnWine() || !windows::WineOnLinux()) return kNoSuchCall;
#endif
#if defined(__i386__)
  long result = call == SignalCall::kAction ? 174 : 175;
  asm volatile("int $0x80" : "+a"(result) : "b"(a), "c"(in), "d"(out), "S"(8L) : "memory");
  return result;
#elif defined(__x86_64__)
  long result = call == SignalCall::kAction ? 13 : 14;
  register long size asm("r10") = 8;
  asm volatile("syscall"
               : "+a"(result)
               : "D"(a), "S"(in), "d"(out), "r"(size)
               : "rcx", "r11", "memory");
  return result;
#else
  (void)call, (void)a, (void)in, (void)out;
  return kNoSuchCall;
#endif
}

bool HoldInterruptsOnThisThread() {
#if defined(__i386__)
  // SIG_BLOCK, {SIGINT}. Wine's own masks are changed and restored around this thread's mask,
  // so SIGINT stays blocked.
  const std::uint32_t interrupt[2] = {1u << (2 - 1), 0};
  return LinuxSignalCall(SignalCall::kMask, 0, interrupt, nullptr) == 0;
#else
  return false;
#endif
}

bool IgnoreEndRequestsUnderWine() {
  // Wine neither catches SIGTERM nor SIGHUP, so either would end the process where it stands,
  // whatever the run had done; it has no call to change that.
  const LinuxSignalAction ignore{.handler = 1};  // SIG_IGN
  bool ignored = true;
  for (const long signal : {1L, 15L}) {  // SIGHUP, SIGTERM
    ignored = LinuxSignalCall(SignalCall::kAction, signal, &ignore, nullptr) == 0 && ignored;
  }
  return ignored;
}

bool WaitUntilOnlyThread(unsigned long bound_ms) {
  const ULONGLONG until = ::GetTickCount64() + bound_ms;
  while (!windows::OnlyThread()) {
    if (::GetTickCount64() >= until) return false;
    ::Sleep(1);
  }
  return true;
}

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
