#include "cipher/round_path.h"

#include <array>
#include <chrono>
#include <cstring>

#include "cipher/blowfish_rounds.h"
#include "cipher/path_timing.h"
#include "cipher/pi_table.h"

#ifdef QSH_X86_BMI_PATH
#include <x86intrin.h>
#endif

namespace qsh::cipher {
namespace rounds {

std::span<const PathRounds> AllPaths() {
  static const std::array kAll = {
      kPortableRounds,
#ifdef QSH_X86_BMI_PATH
      kX86BmiRounds,
      kX86RorxRounds,
#endif
  };
  return kAll;
}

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
    if (has && (r.candidate || !candidates_only) && r.supported() && list.size < kMaxRoundPaths) {
      list.paths[list.size++] = r.path;
    }
  }
  return list;
}

// Ticks of a clock that runs at a fixed rate over the short span of one trial.
std::uint64_t Now() {
#ifdef QSH_X86_BMI_PATH
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// Trials long enough that a pass runs as in a whole buffer and the clock's own cost is small
// (deciphering: 16 groups of the lanes), short enough that all of them take a few tens of
// microseconds; rounds enough that the median passes over the trials an interruption hits, and
// more rounds when the first ones leave the choice close to the margin.
constexpr std::size_t kRounds = 11;
constexpr std::size_t kMoreRounds = 10;
constexpr std::size_t kEncipherBlocks = 32;
constexpr std::size_t kDecipherBlocks = 80;
static_assert(kRounds % 2 == 1 && kRounds <= timing::kMaxRounds &&
              kEncipherBlocks <= kDecipherBlocks);

}  // namespace

std::string_view RoundPathName(RoundPath path) {
  switch (path) {
    case RoundPath::kPortable:
      return "portable";
    case RoundPath::kX86Bmi:
      return "x86-bmi";
    case RoundPath::kX86Rorx:
      return "x86-rorx";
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

PathSelection SelectPath(Direction direction) {
  const std::span<const RoundPath> paths = CandidatePaths(direction);
  PathSelection selection;
  selection.chosen = paths.front();
  if (paths.size() < 2) return selection;

  // Subkeys that hold no secret: the pi words without a key, which time like any others.
  struct {
    std::uint32_t p[18];
    rounds::Boxes s;
  } keys;
  std::memcpy(keys.p, PiTable.data(), sizeof keys.p);
  std::memcpy(keys.s, PiTable.data() + 18, sizeof keys.s);
  alignas(64) std::uint8_t data[8 * kDecipherBlocks] = {};
  const bool encipher = direction == Direction::kEncipher;
  const std::size_t blocks = encipher ? kEncipherBlocks : kDecipherBlocks;
  for (const RoundPath path : paths) {
    const rounds::PathRounds& r = rounds::Find(path);
    if (!encipher && r.load_copy != nullptr) r.load_copy(keys.s);
  }
  selection.candidates = paths.size();
  std::uint32_t l = 0;
  std::uint32_t r = 0;
  std::array<std::uint64_t, (kRounds + kMoreRounds) * kMaxRoundPaths> times{};
  const auto pass = [&](std::size_t c) {
    const rounds::PathRounds& rounds = rounds::Find(paths[c]);
    (encipher ? rounds.encipher : rounds.decipher)(data, blocks, keys.p, keys.s, l, r);
#if defined(__GNUC__) || defined(__clang__)
    __asm__ volatile("" : : "r"(data) : "memory");
#endif
  };
  // One pass of each first, untimed: the first call of a path in a process meets its code
  // cold (page faults, caches, branch history).
  for (std::size_t c = 0; c < paths.size(); ++c) pass(c);
  const std::size_t n = paths.size();
  timing::TimeRounds(std::span(times.data(), kRounds * n), kRounds, Now, pass);
  selection.rounds = kRounds;
  const std::span<std::uint32_t> relative(selection.relative.data(), n);
  timing::MedianRelative(std::span(times.data(), kRounds * n), kRounds, relative);
  if (timing::CloseToMargin(relative)) {
    timing::TimeRounds(std::span(times.data() + kRounds * n, kMoreRounds * n), kMoreRounds, Now,
                       pass);
    selection.rounds += kMoreRounds;
    timing::MedianRelative(std::span(times.data(), selection.rounds * n), selection.rounds,
                           relative);
  }
  selection.chosen = paths[timing::PickFastest(relative)];
  return selection;
}

RoundPath ChosenPath(Direction direction) {
  if (direction == Direction::kEncipher) {
    static const RoundPath kEncipher = SelectPath(Direction::kEncipher).chosen;
    return kEncipher;
  }
  static const RoundPath kDecipher = SelectPath(Direction::kDecipher).chosen;
  return kDecipher;
}

}  // namespace qsh::cipher
