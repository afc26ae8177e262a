// How the engine picks among paths that give the same bytes: each candidate is timed on the
// same small job several times, one trial of each in turn so that a change in the machine's
// load or clock meets them all alike, and each keeps its best trial, which an interruption
// cannot shorten. The first candidate, the portable one, keeps the choice unless another's
// best is clearly shorter, so that two paths of equal speed do not make the choice flip from
// one run to the next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace qsh::cipher::timing {

// A candidate must be faster than the first by more than 1/kMargin to take its place.
constexpr std::uint64_t kMargin = 32;

// best[c] := the shortest of `trials` trials of run(c), timed with now(), for every candidate.
template <class Now, class Run>
void BestOfTrials(std::span<std::uint64_t> best, int trials, Now&& now, Run&& run) {
  for (auto& b : best) b = std::numeric_limits<std::uint64_t>::max();
  for (int t = 0; t < trials; ++t) {
    for (std::size_t c = 0; c < best.size(); ++c) {
      const std::uint64_t start = now();
      run(c);
      const std::uint64_t ticks = now() - start;
      if (ticks < best[c]) best[c] = ticks;
    }
  }
}

// The index of the fastest candidate by its best trial; 0 unless another beats it clearly.
inline std::size_t PickFastest(std::span<const std::uint64_t> best) {
  std::size_t fastest = 0;
  for (std::size_t c = 1; c < best.size(); ++c) {
    if (best[c] < best[fastest]) fastest = c;
  }
  if (fastest != 0 && best[fastest] / kMargin >= best[0] - best[fastest]) return 0;
  return fastest;
}

}  // namespace qsh::cipher::timing
