// DOS I/O result numbers, the language every Os speaks; each system maps its own errors onto
// them in its own folder (linux/errno_codes.h, windows/win32_codes.h).
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace qsh::platform {

namespace dos {
inline constexpr IoCode kOk = 0;
inline constexpr IoCode kInvalidFunction = 1;
inline constexpr IoCode kFileNotFound = 2;
inline constexpr IoCode kPathNotFound = 3;
inline constexpr IoCode kTooManyOpenFiles = 4;
inline constexpr IoCode kAccessDenied = 5;
inline constexpr IoCode kInvalidHandle = 6;
inline constexpr IoCode kInvalidAccessCode = 12;
inline constexpr IoCode kInvalidDrive = 15;
inline constexpr IoCode kNotSameDevice = 17;
inline constexpr IoCode kFileExists = 80;
inline constexpr IoCode kReadError = 100;
inline constexpr IoCode kWriteError = 101;
inline constexpr IoCode kFileNotOpen = 103;
inline constexpr IoCode kWriteProtected = 150;
inline constexpr IoCode kDriveNotReady = 152;
inline constexpr IoCode kSeekError = 156;
inline constexpr IoCode kHardwareFailure = 162;
// Not an I/O result: the run time's error for memory it could not get.
inline constexpr IoCode kHeapOverflow = 203;
// Not an I/O result: the result was put in place, but the system did not confirm that the
// step is on the disk (the directory's flush failed). Unlike every other failure, the old
// file is not as it was: after a crash the name may hold either.
inline constexpr IoCode kUnconfirmed = 253;
// Not an I/O result: the tool's own stop for a cipher file it cannot read (another format
// version, a damaged or crafted trailer, a plain file too large for the format).
inline constexpr IoCode kInvalidFile = 254;
// Not a DOS number: an operation was cut short by a user break (see Os::TakeBreak).
inline constexpr IoCode kBreak = 0xFFFF;
}  // namespace dos

// What an operation was doing when it failed; some system errors mean different things for a
// read and for a write.
enum class IoOp : std::uint8_t {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kSize,
  kTruncate,
  kClose,
  kRename,
  kRemove,
  kConsole
};

// The failure of an operation whose system error says nothing more specific: a failed read is
// a read error, a failed write a write error, anything else a hardware failure.
constexpr IoCode FailureOf(IoOp op) {
  switch (op) {
    case IoOp::kRead:
      return dos::kReadError;
    case IoOp::kWrite:
    case IoOp::kConsole:
      return dos::kWriteError;
    default:
      return dos::kHardwareFailure;
  }
}

}  // namespace qsh::platform
