// The console: standard output, its bytes as they are.
#include <algorithm>

#include "platform/dos/dos_os.h"
#include "platform/dos/internal.h"

namespace qsh::platform {

using namespace dos_detail;

ConsoleText DosOs::ConsoleForm() {
  return ConsoleText::kAsIs;
}

IoCode DosOs::ConsoleWrite(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    Regs r;
    r.eax = 0x4000;
    r.ebx = 1;
    r.ecx = static_cast<std::uint32_t>(std::min<std::size_t>(n, 0x8000));
    dos_call::PointAt(r, data);
    if (const IoCode code = Dos(r); code != 0) return code;
    const std::uint32_t put = r.eax & 0xFFFF;
    if (put == 0) return dos::kWriteError;  // a redirected console on a full disk
    data += put;
    n -= put;
  }
  return 0;
}

}  // namespace qsh::platform
