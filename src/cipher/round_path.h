// The engine's implementations of its chained rounds, and which of them runs on this processor.
// Every path gives the same bytes; they differ only in speed, and which is fastest depends on
// the processor, so the engine times the candidates on a run's own passes and keeps the fastest.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qsh::cipher {

enum class Direction : std::uint8_t { kEncipher, kDecipher };

// The four S-boxes of a key.
using Boxes = std::uint32_t[4][256];

enum class RoundPath : std::uint8_t {
  kPortable,  // plain C++, every processor
  kX86Bmi,    // x86-64: indices by bextr (BMI1); deciphering also shrx (BMI2) and boxes off %fs
  kX86Rorx,   // x86-64 deciphering only: indices by rorx, shrx and movzbl (BMI2)
  // x86-64 deciphering only: the x86-bmi lanes with the boxes on the stack; where thread
  // storage lanes cannot be built (Windows, shared builds) they are the x86-bmi path itself.
  kX86BmiStack,
};

// "portable", "x86-bmi", "x86-rorx", "x86-bmi-stack": the names benchmarks and reports use.
std::string_view RoundPathName(RoundPath path);

// The paths for `direction` that this build has and this processor can run, the portable one
// first; any of them can be forced on an object.
std::span<const RoundPath> AvailablePaths(Direction direction);
// Those of them that the engine's choice times (PathChoice), the portable one first.
std::span<const RoundPath> CandidatePaths(Direction direction);

constexpr std::size_t kMaxRoundPaths = 4;

struct PathSelection {
  RoundPath chosen = RoundPath::kPortable;
  // How many paths were timed (0 when there was only one to take), and the time each took in
  // thousandths of the portable path's (the median over the rounds of trials), in the order of
  // the candidates.
  std::size_t candidates = 0;
  std::array<std::uint32_t, kMaxRoundPaths> relative{};
  std::size_t rounds = 0;    // of trials: more when the first ones left the choice close
  std::size_t rechecks = 0;  // rounds of re-trials after the first choice
};

// The ticks of the clock the trials are timed by, which runs at one rate on every processor.
std::uint64_t PathTicks();

// The choice of path for one direction of one object, made on the object's own passes: every
// path gives the same bytes, so a run's large passes themselves are the trials, as large as
// the work and at no cost besides the time the slower paths take in them. The first large
// passes only warm up (code, caches, the lanes' threads), then each candidate takes large
// passes in turn, in rounds (path_timing.h tells the order and the rule), and the fastest keeps
// the passes after. Every kRecheckEvery large passes after that, one more round of trials runs,
// and the choice is made again on the latest kRounds rounds, so that a run follows a machine
// whose paths trade places (neighbours on a shared core) and a noisy start is corrected. Until
// the first choice, and in a run without large passes (a small file, where the path matters
// little), the portable path runs.
class PathChoice {
 public:
  // Passes of at least this many blocks are large.
  static constexpr std::size_t kLargeBlocks = 2048;
  static constexpr std::size_t kWarmPasses = 16;
  static constexpr std::size_t kRounds = 11;
  static constexpr std::size_t kMoreRounds = 10;
  // Large passes on the chosen path between two rounds of re-trials: a round's slower paths
  // cost a run at most 0.3 % (four candidates, the slowest 1.23 times the fastest on one thread
  // of an AMD EPYC, Zen 3).
  static constexpr std::size_t kRecheckEvery = 128;

  explicit PathChoice(std::span<const RoundPath> candidates);

  // The path for a pass of `blocks` blocks; `timed` tells whether the caller is to time the
  // pass and Record its ticks before the next pass.
  RoundPath Next(std::size_t blocks, bool& timed);
  void Record(std::uint64_t ticks, std::size_t blocks);

  // Whether the first choice is made (the re-trials after it change the choice, not this).
  bool Settled() const { return settled_; }
  // The path passes take now: the choice, a trial's path, or the portable one.
  RoundPath Current() const { return current_; }
  const PathSelection& Selection() const { return selection_; }

 private:
  static constexpr std::size_t kSlots = kRounds + kMoreRounds;
  void Settle();
  // Chooses again on the latest kRounds rounds of trials.
  void Rechoose();
  // Where the ticks of trial `trial` go.
  std::uint64_t& Slot(std::size_t trial);

  std::array<RoundPath, kMaxRoundPaths> paths_{};
  std::size_t n_ = 0;
  std::size_t large_ = 0;   // large passes so far
  std::size_t trials_ = 0;  // of them timed
  std::size_t rounds_ = kRounds;
  std::size_t since_ = 0;  // large passes on the choice since the last round of trials
  bool settled_ = false;
  RoundPath current_ = RoundPath::kPortable;
  PathSelection selection_;
  // Ticks per kTrialUnit blocks of each trial, round by round; after the first choice, the
  // latest kSlots rounds, round t in slot t % kSlots.
  std::array<std::uint64_t, kSlots * kMaxRoundPaths> times_{};
};

}  // namespace qsh::cipher
