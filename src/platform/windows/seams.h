// What the Windows tests reach beneath WindowsOs for: states that Wine does not make by
// itself (a Ctrl-Break, each failure ReplaceFileW leaves) and the identity of files. For the
// Windows files and their tests only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace qsh::platform {

// The console control handler, as Windows calls it on a thread of its own for Ctrl-C and
// Ctrl-Break (Wine raises no Ctrl-Break).
int __stdcall OnConsoleControl(unsigned long event);

// Under Wine on Linux, on x86: a Linux signal call (rt_sigaction, rt_sigprocmask), made as the
// kernel takes it, with (a, in, out) and a signal set of 8 bytes; its result, 0 or -errno
// (-ENOSYS elsewhere). Wine has no call for either.
enum class SignalCall { kAction, kMask };
long LinuxSignalCall(SignalCall call, long a, const void* in, void* out);
// The kernel's form of a signal's action, for rt_sigaction.
struct LinuxSignalAction {
  std::uintptr_t handler = 0;  // 0 the default, 1 ignored
  std::uintptr_t flags = 0;
  std::uintptr_t restorer = 0;
  std::uint64_t mask = 0;
};

// Under 32-bit Wine on Linux: a SIGINT that reaches the process stays pending rather than
// reaching the calling thread (where Wine would start a break thread); whether it does so.
bool HoldInterruptsOnThisThread();

// Under Wine on Linux: a SIGTERM or SIGHUP sent to the process from here on is ignored (Wine
// would let either end it at once); whether they are. Replace calls it just before the result
// takes its name, from which a request to end is dropped as the run time drops it.
bool IgnoreEndRequestsUnderWine();

// Waits until the calling thread is the process's only one, for at most bound_ms; whether it
// is. Under Wine the end of the process waits so for a Ctrl-C's thread to be gone.
bool WaitUntilOnlyThread(unsigned long bound_ms);

// A file's identity: its volume and index, as SameFile compares them.
struct FileId {
  std::uint32_t volume = 0;
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of what path names now, links followed; none when nothing is there.
std::optional<FileId> IdAt(std::wstring_view path);

// Puts right what a failed ReplaceFileW(target, temp, backup) left, by what is where now:
// success when the result (identity result) stands under target, or could be moved there; a
// failure with the replaced file (identity replaced) under target otherwise. The tests make
// each state that the call's failures leave.
IoCode SettleFailedReplace(std::uint32_t error, const std::wstring& temp,
                           const std::wstring& target, const std::wstring& backup,
                           std::optional<FileId> result, std::optional<FileId> replaced);

// Puts the complete file temp (identity result) in the place of target with ReplaceFileW,
// the replaced file kept under a fresh backup name until the result stands (see
// SettleFailedReplace); what Replace does on Windows itself.
IoCode ReplaceThroughBackup(const std::wstring& temp, const std::wstring& target,
                            std::optional<FileId> result);

}  // namespace qsh::platform
