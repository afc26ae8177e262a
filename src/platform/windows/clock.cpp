// The local date and time on Windows.
#include <windows.h>

#include <cstdint>

#include "platform/windows/windows_os.h"

namespace qsh::platform {

Date WindowsOs::Today() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  // The system counts months from 1, and month and day both fit a byte, so the casts lose nothing.
  return Date{now.wYear, static_cast<std::uint8_t>(now.wMonth),
              static_cast<std::uint8_t>(now.wDay)};
}

TimeOfDay WindowsOs::Now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  // Milliseconds run from 0 to 999 and become hundredths, rounded down: 987 gives 98.
  return TimeOfDay{static_cast<std::uint8_t>(now.wHour), static_cast<std::uint8_t>(now.wMinute),
                   static_cast<std::uint8_t>(now.wSecond),
                   static_cast<std::uint8_t>(now.wMilliseconds / 10)};
}

}  // namespace qsh::platform
