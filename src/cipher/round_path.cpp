/*
 * Lists the round implementations built in, filters them by direction and by what the processor
 * supports, and picks one per direction from timed passes. PathChoice is a small state machine:
 * Next names the path for a pass and says whether to time it, and Record files the ticks and, once
 * a round or a set of rounds is full, calls Settle or Rechoose. Both halves work from the trial
 * counter, which only Record advances, so each timed pass must be recorded before the next call to
 * Next.
 */
#include "cipher/round_path.h"

#include <array>
#include <chrono>

#include "cipher/blowfish_rounds.h"
#include "cipher/path_timing.h"

#ifdef QSH_X86_BMI_PATH
#include <x86intrin.h>
#endif

namespace qsh::cipher {
namespace rounds {

// The portable path must stay first: the lists keep this order, and timing takes candidate 0 as
// the base of every ratio.
std::span<const PathRounds> AllPaths() {
  static const std::array kAll = {
      kPortableRounds,
#ifdef QSH_X86_BMI_PATH
      kX86BmiRounds,
      kX86RorxRounds,
      kX86BmiStackRounds,
#endif
  };
  return kAll;
}

// Falls back to the portable rounds when the path is not in this build.
const PathRounds& Find(RoundPath path) {
  for (const PathRounds& r : AllPaths()) {
    if (r.path == path) return r;
  }
  return kPortableRounds;
}

}  // namespace rounds

namespace {

struct PathList {
  std::array<RoundPath, kMaxRoundPaths> paths{};
  std::size_t size = 0;
};

PathList ListAvailable(Direction direction, bool candidates_only) {
  PathList list;
  for (const rounds::PathRounds& r : rounds::AllPaths()) {
    const bool has =
        direction == Direction::kEncipher ? r.encipher != nullptr : r.decipher != nullptr;
    // supported() comes after the null check, so a path without this direction, such as rorx for
    // enciphering, never gets that far.
    if (has && (r.candidate || !candidates_only) && r.supported() && list.size < kMaxRoundPaths) {
      list.paths[list.size++] = r.path;
    }
  }
  return list;
}

// Trials are compared per this many blocks, so that a large pass of another size (the last of
// a run) counts alike.
constexpr std::uint64_t kTrialUnit = 4096;
// An odd count gives the median a true middle, ratio 5 of 0 to 10 for 11 rounds; the sum must fit
// the ratio array of MedianRelative.
static_assert(PathChoice::kRounds % 2 == 1 &&
              PathChoice::kRounds + PathChoice::kMoreRounds <= timing::kMaxRounds);

}  // namespace

std::string_view RoundPathName(RoundPath path) {
  switch (path) {
    case RoundPath::kPortable:
      return "portable";
    case RoundPath::kX86Bmi:
      return "x86-bmi";
    case RoundPath::kX86Rorx:
      return "x86-rorx";
    case RoundPath::kX86BmiStack:
      return "x86-bmi-stack";
  }
  return "unknown";
}

std::span<const RoundPath> AvailablePaths(Direction direction) {
  static const PathList kEncipher = ListAvailable(Direction::kEncipher, false);
  static const PathList kDecipher = ListAvailable(Direction::kDecipher, false);
  const PathList& list = direction == Direction::kEncipher ? kEncipher : kDecipher;
  return {list.paths.data(), list.size};
}

std::span<const RoundPath> CandidatePaths(Direction direction) {
  static const PathList kEncipher = ListAvailable(Direction::kEncipher, true);
  static const PathList kDecipher = ListAvailable(Direction::kDecipher, true);
  const PathList& list = direction == Direction::kEncipher ? kEncipher : kDecipher;
  return {list.paths.data(), list.size};
}

std::uint64_t PathTicks() {
#ifdef QSH_X86_BMI_PATH
  // The time stamp counter runs at one rate on every processor of a machine that has
  // constant_tsc, which every x86-64 with BMI2 has; a worker's part is timed on its own one.
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

PathChoice::PathChoice(std::span<const RoundPath> candidates) {
  for (const RoundPath path : candidates) {
    if (n_ < paths_.size()) paths_[n_++] = path;
  }
  // An empty list still leaves one path to run; with fewer than two there is nothing to time, so
  // the choice counts as settled at once.
  if (n_ == 0) paths_[n_++] = RoundPath::kPortable;
  current_ = selection_.chosen = paths_[0];
  settled_ = n_ < 2;
}

RoundPath PathChoice::Next(std::size_t blocks, bool& timed) {
  timed = false;
  if (n_ < 2 || blocks < kLargeBlocks) return current_;
  if (settled_) {
    // Between rounds of re-trials every large pass takes the choice.
    if (since_ < kRecheckEvery) {
      // Stays at kRecheckEvery while a round of re-trials runs, until Rechoose clears it.
      ++since_;
      return current_ = selection_.chosen;
    }
  } else if (++large_ <= kWarmPasses) {
    return current_;
  }
  timed = true;
  current_ = paths_[timing::TrialCandidate(trials_, n_)];
  return current_;
}

std::uint64_t& PathChoice::Slot(std::size_t trial) {
  // With 4 candidates, trial 5 is round 1, candidate 2, so index 6; trial 84 is round 21, which
  // wraps to slot 0.
  return times_[trial / n_ % kSlots * n_ + timing::TrialCandidate(trial, n_)];
}

void PathChoice::Record(std::uint64_t ticks, std::size_t blocks) {
  if (n_ < 2 || blocks == 0) return;
  // 8192 blocks in 1000 ticks are stored as 500.
  Slot(trials_) = ticks * kTrialUnit / blocks;
  ++trials_;
  if (!settled_) {
    if (trials_ == rounds_ * n_) Settle();
  } else if (trials_ % n_ == 0) {
    Rechoose();
  }
}

void PathChoice::Settle() {
  const std::span<std::uint32_t> relative(selection_.relative.data(), n_);
  timing::MedianRelative(std::span(times_.data(), rounds_ * n_), rounds_, relative);
  // Extends once only, since rounds_ then differs from kRounds; the earlier trials stay and count
  // again.
  if (rounds_ == kRounds && (timing::CloseToMargin(relative) || timing::CloseRace(relative))) {
    rounds_ += kMoreRounds;
    return;
  }
  selection_.candidates = n_;
  selection_.rounds = rounds_;
  selection_.chosen = paths_[timing::PickFastest(relative)];
  current_ = selection_.chosen;
  settled_ = true;
}

void PathChoice::Rechoose() {
  // The latest kRounds rounds, oldest first, out of the ring of slots.
  const std::size_t done = trials_ / n_;
  std::array<std::uint64_t, kRounds * kMaxRoundPaths> latest{};
  for (std::size_t t = 0; t < kRounds; ++t) {
    // After 22 rounds this reads rounds 11 to 21, the last from slot 0. The subtraction cannot
    // wrap, as the first choice took at least kRounds rounds.
    const std::size_t slot = (done - kRounds + t) % kSlots;
    for (std::size_t c = 0; c < n_; ++c) latest[t * n_ + c] = times_[slot * n_ + c];
  }
  const std::span<std::uint32_t> relative(selection_.relative.data(), n_);
  timing::MedianRelative(std::span(latest.data(), kRounds * n_), kRounds, relative);
  ++selection_.rechecks;
  selection_.chosen = paths_[timing::PickFastest(relative)];
  current_ = selection_.chosen;
  since_ = 0;
}

}  // namespace qsh::cipher
