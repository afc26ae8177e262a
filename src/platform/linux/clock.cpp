// The clock: the local date and time of day.
#include <time.h>

#include <algorithm>

#include "platform/linux/linux_os.h"

namespace qsh::platform {

Date LinuxOs::Today() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return Date{static_cast<std::uint16_t>(local.tm_year + 1900),
              static_cast<std::uint8_t>(local.tm_mon + 1),
              static_cast<std::uint8_t>(local.tm_mday)};
}

TimeOfDay LinuxOs::Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return TimeOfDay{static_cast<std::uint8_t>(local.tm_hour),
                   static_cast<std::uint8_t>(local.tm_min),
                   // A leap second reads as 60; the clock fields stop at 59.
                   static_cast<std::uint8_t>(std::min(local.tm_sec, 59)),
                   static_cast<std::uint8_t>(now.tv_nsec / 10'000'000)};
}

}  // namespace qsh::platform
