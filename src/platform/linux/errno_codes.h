// The one table that maps Linux errno values onto DOS I/O result numbers.
#pragma once
#include "platform/dos_codes.h"

namespace qsh::platform {

IoCode DosCodeFromErrno(int err, IoOp op);

}  // namespace qsh::platform
