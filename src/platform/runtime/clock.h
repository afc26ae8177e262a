// The system clock: date and time of day, read separately as on the original system.
#pragma once
#include "platform/types.h"

namespace qsh::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date Today() = 0;
  virtual TimeOfDay Now() = 0;
};

}  // namespace qsh::platform
