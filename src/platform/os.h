// The raw operating-system services under the run time. Each system has its implementation in
// its own folder (linux/, windows/), which the build picks; tests supply an in-memory one. Every
// call reports an I/O result in the DOS numbering (see dos_codes.h) and never ends the program
// itself: the error stop, the checks and the termination sequence are the run time's (runtime.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace qsh::platform {

// An open file as the system names it: a descriptor on Linux, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Who may read a file that Create makes anew (an existing file keeps its own mode).
enum class NewFile : std::uint8_t {
  kShared,   // everyone the user's umask allows
  kPrivate,  // its owner only
};

class Os {
 public:
  virtual ~Os() = default;

  // Console. ConsoleWrite stores all n bytes or fails; a partial write is continued inside.
  virtual bool ConsoleIsUtf8Terminal() = 0;
  virtual IoCode ConsoleWrite(const std::uint8_t* data, std::size_t n) = 0;

  // Clock.
  virtual Date Today() = 0;
  virtual TimeOfDay Now() = 0;

  // Files. OpenRead accepts regular files only: a directory, FIFO or device fails with 2,
  // as a missing file does, and so does a file that reports size 0 but yields bytes (a
  // pseudo-file such as most of /proc), whose size describes nothing.
  // Create makes or empties a regular file for writing.
  // CreateTemp makes a new, empty file that only its owner may read, in the directory of
  // near_name: without any name where the system can (temp_name is then empty), so that it
  // vanishes with the process however that ends; otherwise under a fresh hidden name.
  virtual IoCode OpenRead(std::string_view name, Handle& handle) = 0;
  virtual IoCode Create(std::string_view name, NewFile access, Handle& handle) = 0;
  virtual IoCode CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) = 0;
  // Puts the complete file h from CreateTemp in the place of target, durably: its bytes
  // flushed to the disk, target's permission bits (and owner and group where the process
  // may set them) taken over, renamed over target, the directory flushed. h is closed
  // whatever the outcome; on failure the only thing left under a name is a named temporary
  // file, for the caller to remove.
  virtual IoCode Replace(Handle h, std::string_view temp_name, std::string_view target) = 0;
  virtual IoCode Size(Handle h, std::int64_t& size) = 0;
  virtual IoCode Seek(Handle h, std::int64_t position) = 0;
  // Reads up to n bytes; got < n only at the end of the file.
  virtual IoCode Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) = 0;
  // One attempt: stores up to n bytes. A full device is not an error: it stores 0 bytes.
  virtual IoCode Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) = 0;
  virtual IoCode Truncate(Handle h) = 0;  // cut the file at its current position
  // A hint that h, a file being written from its start, will grow to bytes: the file system
  // may set the space aside now, which makes the writes cheaper. Nothing is reported. Space
  // is set aside only where it cannot outlive the file's size however the process ends (a
  // file without a name), and what the file did not take is given back before it gets one.
  virtual void Reserve(Handle h, std::int64_t bytes) = 0;
  virtual IoCode Close(Handle h) = 0;
  // Whether name, opened now, would be the very file that h has open (same device and inode).
  virtual bool SameFile(Handle h, std::string_view name) = 0;
  virtual IoCode Rename(std::string_view from, std::string_view to) = 0;
  virtual IoCode Remove(std::string_view name) = 0;
  // Throws away what was written to h, the file that Create made under name: removes name
  // when it still names that very regular file, otherwise empties the file if it is a
  // regular one (reached through a link); a device is left alone. h is closed.
  virtual void Discard(Handle h, std::string_view name) = 0;

  // Names. FullPath makes an absolute, lexically normalised path ("." and ".." resolved,
  // symbolic links left alone); LongNames tells whether names keep their case.
  virtual std::string FullPath(std::string_view name) = 0;
  virtual bool LongNames() = 0;

  // User break. TakeBreak reports, once, a break that arrived since the last call, and the
  // code offset at which the program was interrupted.
  virtual bool TakeBreak(std::uint32_t& interrupted_at) = 0;

  // Requests to end (the terminal hung up, termination asked). TakeEndSignal reports, once,
  // the signal number of one that arrived since the last call; 0 when none. EndBySignal
  // ends the process by that signal as if it had never been caught, so the parent sees
  // what it sent; it returns only where the process cannot end so (an in-memory system).
  virtual int TakeEndSignal() = 0;
  virtual void EndBySignal(int signal) = 0;

  // Memory holding a secret: LockMemory keeps it out of swap where the system allows and
  // silently does nothing otherwise; UnlockMemory releases it, once the owner has wiped it.
  virtual void LockMemory(const void* data, std::size_t n) = 0;
  virtual void UnlockMemory(const void* data, std::size_t n) = 0;

  // Overwrites command-line argument position (1 is the first after the program's name)
  // in the process's own argument memory, so that other processes no longer see it.
  virtual void ForgetArgument(int position) = 0;
};

}  // namespace qsh::platform
