// What a cipher object needs from the platform, for benchmarks: a console that shows nothing
// and a clock that stands still.
#pragma once
#include <span>
#include <string_view>

#include "platform/runtime/clock.h"
#include "platform/runtime/console.h"

namespace qsh::bench {

class NullConsole final : public platform::Console {
 public:
  void Emit(std::span<const std::string_view>, bool) override {}
};

class FixedClock final : public platform::Clock {
 public:
  platform::Date Today() override { return {2026, 12, 23}; }
  platform::TimeOfDay Now() override { return {4, 39, 16, 25}; }
};

}  // namespace qsh::bench
