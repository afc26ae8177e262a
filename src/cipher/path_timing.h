// How the engine picks among paths that give the same bytes. Each candidate is timed on passes
// of the same work in rounds, one trial of each in turn, the order turning by one each round so
// that none always runs right after another has filled the caches with its own code. A
// candidate's measure is the median, over the rounds, of its trial's time against the portable
// path's trial of the same round: a slowdown of the machine that spans a round meets both sides
// of the ratio alike, and an interruption that hits a few trials moves only a few ratios, which
// the median passes over. The portable path keeps the choice unless another is faster by a
// percent, so that two paths of equal speed do not make the choice flip from one run to the
// next; a margin much wider would keep it where another path is truly a few percent faster.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qsh::cipher::timing {

// Relative times are in units of 1/kScale of the portable path's time.
constexpr std::uint32_t kScale = 1000;
// A candidate must take less than this to take the portable path's place (1 % faster).
constexpr std::uint32_t kMustBeBelow = 990;
constexpr std::size_t kMaxRounds = 21;

// The candidate of trial k among n: round k / n takes each once, starting one further on than
// the round before.
constexpr std::size_t TrialCandidate(std::size_t k, std::size_t n) {
  return (k / n + k % n) % n;
}

// times[t * n + c] := the ticks of candidate c's trial in round t, for `rounds` rounds of the
// n = times.size() / rounds candidates, with run(c) as the trial and now() as the clock: the
// trials of passes timed alone (benchmarks), in the order the engine's choice takes them.
template <class Now, class Run>
void TimeRounds(std::span<std::uint64_t> times, std::size_t rounds, Now&& now, Run&& run) {
  const std::size_t n = times.size() / rounds;
  for (std::size_t k = 0; k < rounds * n; ++k) {
    const std::size_t c = TrialCandidate(k, n);
    const std::uint64_t start = now();
    run(c);
    times[k / n * n + c] = now() - start;
  }
}

// relative[c] := the median over the rounds of candidate c's time against candidate 0's in
// the same round, in 1/kScale (so relative[0] is kScale); times[t * n + c] is candidate c's
// time in round t, for the n = times.size() / rounds candidates. ratios holds one candidate's
// ratios at a time: at least `rounds` of them.
inline void MedianRelative(std::span<const std::uint64_t> times, std::size_t rounds,
                           std::span<std::uint32_t> relative, std::span<std::uint64_t> ratios) {
  const std::size_t n = times.size() / rounds;
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t t = 0; t < rounds; ++t) {
      const std::uint64_t base = std::max<std::uint64_t>(times[t * n], 1);
      ratios[t] = times[t * n + c] * kScale / base;
    }
    std::nth_element(ratios.begin(), ratios.begin() + rounds / 2, ratios.begin() + rounds);
    relative[c] = static_cast<std::uint32_t>(std::min<std::uint64_t>(ratios[rounds / 2], ~0u));
  }
}

// The same for up to kMaxRounds rounds, the engine's own trials.
inline void MedianRelative(std::span<const std::uint64_t> times, std::size_t rounds,
                           std::span<std::uint32_t> relative) {
  std::array<std::uint64_t, kMaxRounds> ratios{};
  MedianRelative(times, rounds, relative, ratios);
}

// Whether the fastest candidate other than the portable one lies so near kMustBeBelow that
// more rounds should settle it: from 4 % below it to 2 % above.
inline bool CloseToMargin(std::span<const std::uint32_t> relative) {
  if (relative.size() < 2) return false;
  const std::uint32_t best = *std::min_element(relative.begin() + 1, relative.end());
  return best >= kMustBeBelow - 40 && best < kMustBeBelow + 20;
}

// Whether the two fastest candidates other than the portable one lie within 3 % of each other,
// so that more rounds should tell them apart: on threads the paths lie only a few percent
// apart, since a chunk's lines, which come from another thread's cache, take the same share
// of its time on every path.
inline bool CloseRace(std::span<const std::uint32_t> relative) {
  if (relative.size() < 3) return false;
  std::array<std::uint32_t, 2> best = {~0u, ~0u};
  for (std::size_t c = 1; c < relative.size(); ++c) {
    if (relative[c] < best[0]) {
      best = {relative[c], best[0]};
    } else if (relative[c] < best[1]) {
      best[1] = relative[c];
    }
  }
  return best[1] - best[0] < best[0] * 3 / 100;
}

// The fastest candidate by its relative time; 0 unless another is below kMustBeBelow.
inline std::size_t PickFastest(std::span<const std::uint32_t> relative) {
  std::size_t fastest = 0;
  for (std::size_t c = 1; c < relative.size(); ++c) {
    if (relative[c] < relative[fastest]) fastest = c;
  }
  return relative[fastest] < kMustBeBelow ? fastest : 0;
}

}  // namespace qsh::cipher::timing
