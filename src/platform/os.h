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
  // as a missing file does. Create makes or empties a regular file for writing.
  // CreateTemp makes a new, empty file in the directory of near_name and tells its name.
  virtual IoCode OpenRead(std::string_view name, Handle& handle) = 0;
  virtual IoCode Create(std::string_view name, Handle& handle) = 0;
  virtual IoCode CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) = 0;
  virtual IoCode Size(Handle h, std::int64_t& size) = 0;
  virtual IoCode Seek(Handle h, std::int64_t position) = 0;
  // Reads up to n bytes; got < n only at the end of the file.
  virtual IoCode Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) = 0;
  // One attempt: stores up to n bytes. A full device is not an error: it stores 0 bytes.
  virtual IoCode Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) = 0;
  virtual IoCode Truncate(Handle h) = 0;  // cut the file at its current position
  // A hint that h, a file being written from its start, will grow to bytes: the file system
  // may set the space aside now, which makes the writes cheaper. Nothing is reported, and
  // space the file has not taken up is given back when it is closed or the program ends.
  virtual void Reserve(Handle h, std::int64_t bytes) = 0;
  virtual IoCode Close(Handle h) = 0;
  // Whether name, opened now, would be the very file that h has open (same device and inode).
  virtual bool SameFile(Handle h, std::string_view name) = 0;
  virtual IoCode Rename(std::string_view from, std::string_view to) = 0;
  virtual IoCode Remove(std::string_view name) = 0;

  // Names. FullPath makes an absolute, lexically normalised path ("." and ".." resolved,
  // symbolic links left alone); LongNames tells whether names keep their case.
  virtual std::string FullPath(std::string_view name) = 0;
  virtual bool LongNames() = 0;

  // User break. TakeBreak reports, once, a break that arrived since the last call, and the
  // code offset at which the program was interrupted.
  virtual bool TakeBreak(std::uint32_t& interrupted_at) = 0;
};

}  // namespace qsh::platform
