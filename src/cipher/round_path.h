// The engine's implementations of its chained rounds, and which of them runs on this processor.
// Every path gives the same bytes; they differ only in speed, and which is fastest depends on
// the processor, so the engine times the candidates once per process and keeps the fastest.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qsh::cipher {

enum class Direction : std::uint8_t { kEncipher, kDecipher };

enum class RoundPath : std::uint8_t {
  kPortable,  // plain C++, every processor
  kX86Bmi,    // x86-64: indices by bextr (BMI1); deciphering also shrx (BMI2) and boxes off %fs
  kX86Rorx,   // x86-64 deciphering only: indices by rorx, shrx and movzbl (BMI2)
};

// "portable", "x86-bmi", "x86-rorx": the names benchmarks and reports use.
std::string_view RoundPathName(RoundPath path);

// The paths for `direction` that this build has and this processor can run, the portable one
// first; any of them can be forced on an object.
std::span<const RoundPath> AvailablePaths(Direction direction);
// Those of them that the engine's choice times, the portable one first.
std::span<const RoundPath> CandidatePaths(Direction direction);

constexpr std::size_t kMaxRoundPaths = 4;

struct PathSelection {
  RoundPath chosen = RoundPath::kPortable;
  // How many paths were timed (0 when there was only one to take), and the time each took in
  // thousandths of the portable path's (the median over the rounds of trials), in the order of
  // CandidatePaths.
  std::size_t candidates = 0;
  std::array<std::uint32_t, kMaxRoundPaths> relative{};
  std::size_t rounds = 0;  // of trials: more when the first ones left the choice close
};

// Times every candidate path for `direction` on a small fixed buffer and returns the fastest;
// the portable path keeps the choice unless another is clearly faster (path_timing.h tells
// how). Each call measures anew.
PathSelection SelectPath(Direction direction);

// The path the engine takes for `direction` unless an object is told otherwise: SelectPath's
// choice, made at the first use in this process and kept.
RoundPath ChosenPath(Direction direction);

}  // namespace qsh::cipher
