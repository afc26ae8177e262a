// A console that keeps what was written and a clock that always reads the same moment.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.h"
#include "platform/runtime/console.h"

namespace qsh::cipher::testing {

class CapturingConsole final : public platform::Console {
 public:
  void Emit(std::span<const std::string_view> parts, bool line_end) override {
    for (std::string_view part : parts) text += part;
    if (line_end) text += "\r\n";
  }
  std::string text;
};

class FixedClock final : public platform::Clock {
 public:
  FixedClock() = default;
  FixedClock(platform::Date d, platform::TimeOfDay t) : date(d), time(t) {}

  platform::Date Today() override {
    reads += 'D';
    return date;
  }
  platform::TimeOfDay Now() override {
    reads += 'T';
    return time;
  }

  platform::Date date{2026, 12, 23};
  platform::TimeOfDay time{4, 39, 16, 25};
  std::string reads;  // 'D' per date read, 'T' per time read, in order
};

}  // namespace qsh::cipher::testing
