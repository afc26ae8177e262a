// The clock: DOS's date and time of day.
#include "platform/dos/dos_os.h"
#include "platform/dos/internal.h"

namespace qsh::platform {

using namespace dos_detail;

Date DosOs::Today() {
  Regs r;
  r.eax = 0x2A00;
  Dos(r);
  return Date{static_cast<std::uint16_t>(r.ecx), static_cast<std::uint8_t>(r.edx >> 8),
              static_cast<std::uint8_t>(r.edx)};
}

TimeOfDay DosOs::Now() {
  Regs r;
  r.eax = 0x2C00;
  Dos(r);
  return TimeOfDay{static_cast<std::uint8_t>(r.ecx >> 8), static_cast<std::uint8_t>(r.ecx),
                   static_cast<std::uint8_t>(r.edx >> 8), static_cast<std::uint8_t>(r.edx)};
}

}  // namespace qsh::platform
