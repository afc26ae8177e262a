// The one table that maps Win32 error codes onto DOS I/O result numbers.
#pragma once
#include <cstdint>

#include "platform/dos_codes.h"

namespace qsh::platform {

IoCode DosCodeFromWin32(std::uint32_t error, IoOp op);

// Whether a failed write means that the device stores nothing more: a full disk, an exhausted
// quota, the largest file the file system holds.
bool IsDeviceFull(std::uint32_t error);

}  // namespace qsh::platform
