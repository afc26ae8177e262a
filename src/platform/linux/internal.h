// What the files of the Linux system share: calls restarted after a signal, names as paths
// and the failures they give, flushes, fresh names and the access a result takes over.
#pragma once
#include <limits.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_codes.h"
#include "platform/linux/errno_codes.h"
#include "platform/os.h"
#include "platform/temp_names.h"

namespace qsh::platform::linux_detail {

// Signals (signals.cpp). The handlers and what they note are the process's own, so one
// LinuxOs lives at a time.
// Clears the break and the request to end, handles SIGINT and the requests to end (SIGTERM,
// SIGHUP, unless they are ignored), and ignores SIGPIPE and SIGXFSZ; the restore puts back
// what was in force before.
void InstallSignalHandlers();
void RestoreSignalHandlers();
// A user break or a request to end: either one makes a waiting system call give up.
bool StopPending();

// Calls a system call again when a signal interrupted it, unless that signal was a user
// break or a request to end: then broke is set and the caller gives up with dos::kBreak.
// errno is left as the call set it.
template <class F>
auto Restarting(F call, bool& broke) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
    if (StopPending()) {
      broke = true;
      return result;
    }
  }
}

// Names and failures (files.cpp).
// A name as the system takes it. A NUL byte would silently shorten the name to another
// file's, so such a name designates no file at all.
bool ToPath(std::string_view name, std::string& path);
// ENOENT stands for a missing file and for a missing directory on the way to it alike; the
// parent tells which. PathFailure answers so for err, the failure of op on path.
IoCode MissingCode(std::string_view path);
IoCode PathFailure(int err, IoOp op, std::string_view path);
// With O_CREAT a missing file is made, so ENOENT always means a missing directory.
IoCode CreateFailure(int err);
// Takes on a file opened non-blocking (so that the open could not wait): the handle blocks
// from here on, as every transfer expects.
IoCode AdoptBlocking(int fd, Handle& handle);
// The directory that holds name.
std::string DirectoryOf(const std::string& name);
// Flushes a file or directory to the disk; file systems that cannot flush a directory say so
// with EINVAL, which is no failure of ours. A stoppable flush gives up for a break or a
// request to end.
IoCode Flush(int fd, bool stoppable = true);

// Fresh names (temp_files.cpp). Linux counts a name component in bytes, whatever they encode.
inline constexpr NameRules kNames{"/", NAME_MAX, SIZE_MAX};
// A random number for a fresh name: from the kernel, or where it has none to give, from the
// clock, the process and a count.
std::uint64_t RandomForName();
// What an attempt at a fresh name that failed with errno err answers.
IoCode FreshNameFailure(int err);

// Access (access.cpp).
// Whether the file system marks path append-only or immutable: such a file cannot be renamed
// over, and in such a directory no name can be renamed or removed. False where it keeps no
// such marks or cannot say.
bool MarkedUnchangeable(const std::string& path);
// Gives the finished file fd what the file it replaces had: owner and group where the
// process may set them, the permission bits, the access list and the other extended
// attributes. Whatever cannot be carried over is left out so that the result grants nobody
// more than target did: where the group cannot be kept, or target's access list (whose mask
// its group bits show) cannot be told or copied, the group bits are dropped. False where
// target's owner cannot be kept: the result would be a file its owner cannot open.
bool TakeOverAccess(int fd, const std::string& target);
// Whether the owner of target, where it is not the owner of fd (a file just made), can be
// given to fd later: tried on the empty file and taken back, so that a run that could only
// leave a file its owner cannot open is refused before anything is written.
bool OwnerCanBeKept(int fd, const std::string& target);

}  // namespace qsh::platform::linux_detail
