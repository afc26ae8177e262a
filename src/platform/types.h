// Value types shared by every layer above the platform.
#pragma once
#include <cstdint>

namespace qsh::platform {

// An I/O result in the DOS numbering: 0 is success, 2 file not found, 101 write error, ...
using IoCode = std::uint16_t;

struct Date {
  std::uint16_t year = 0;  // e.g. 2026
  std::uint8_t month = 0;  // 1..12
  std::uint8_t day = 0;    // 1..31
};

struct TimeOfDay {
  std::uint8_t hour = 0;        // 0..23
  std::uint8_t minute = 0;      // 0..59
  std::uint8_t second = 0;      // 0..59
  std::uint8_t hundredths = 0;  // 0..99
};

}  // namespace qsh::platform
