// Which path of the rounds the engine takes on this machine, as a run takes it: an object
// enciphers and deciphers a run's passes of 45056 bytes, choosing its path on them; then each
// path is timed by itself over many more passes, in alternation, and the report tells whether
// the choice was the fastest (or within 3 % of it). Prints
// one line per direction; needs no benchmark library.
//
//   build/bench/path_choice [PASSES]      default 120 passes for the choice (it takes up to 100);
//                                         beyond that a round of re-trials every 128 + 4 passes
//
// Twenty fresh processes, counted:
//   for i in $(seq 20); do build/bench/path_choice; done | cut -d'|' -f1 | sort | uniq -c
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cipher/blowfish_crypt.h"
#include "cipher/path_timing.h"
#include "cipher/round_path.h"
#include "quiet_platform.h"

namespace {

using qsh::cipher::BlowfishCrypt;
using qsh::cipher::Direction;
using qsh::cipher::RoundPath;
using qsh::cipher::RoundPathName;

constexpr std::size_t kBufferBytes = 45056;
constexpr std::int16_t kBufferWords = kBufferBytes / 4;
// The truth is timed over many more rounds than the choice takes, so that its own noise stays
// well below the 3 % it allows.
constexpr std::size_t kTruthRounds = 201;

alignas(64) std::uint8_t buffer[kBufferBytes];

void Pass(BlowfishCrypt& c, Direction d) {
  if (d == Direction::kEncipher) {
    c.EnCrypt(buffer, kBufferWords);
  } else {
    c.DeCrypt(buffer, kBufferWords);
  }
}

void Report(Direction d, int passes) {
  static qsh::bench::NullConsole console;
  static qsh::bench::FixedClock clock;
  BlowfishCrypt run(console, clock);
  run.Init("Long_Phrase_Here");
  for (int i = 0; i < passes; ++i) Pass(run, d);
  const qsh::cipher::PathChoice& choice = run.Passes().Choice(d);
  const RoundPath chosen = run.Passes().PathOf(d);
  const qsh::cipher::PathSelection selection = choice.Selection();

  // Each path forced, on the threads a run takes, one pass of each in turn, the median of each
  // against the portable path's pass of the same round.
  const auto paths = qsh::cipher::CandidatePaths(d);
  std::vector<std::uint64_t> times(kTruthRounds * paths.size());
  qsh::cipher::timing::TimeRounds(std::span(times), kTruthRounds, qsh::cipher::PathTicks,
                                  [&](std::size_t k) {
                                    run.Passes().ForcePath(d, paths[k]);
                                    Pass(run, d);
                                  });
  std::vector<std::uint32_t> relative(paths.size());
  std::vector<std::uint64_t> ratios(kTruthRounds);
  qsh::cipher::timing::MedianRelative(times, kTruthRounds, relative, ratios);
  const std::size_t fastest = static_cast<std::size_t>(
      std::min_element(relative.begin(), relative.end()) - relative.begin());
  std::size_t at = 0;
  while (paths[at] != chosen) ++at;
  // Right: the fastest, or within 3 % of it (paths that close count as equally fast: their
  // order moves by that much from one timing to the next).
  const bool right = at == fastest || relative[at] * 970 < relative[fastest] * 1000;
  std::printf("%s: %s %s", d == Direction::kEncipher ? "EnCrypt" : "DeCrypt",
              std::string(RoundPathName(chosen)).c_str(), right ? "right" : "WRONG");
  std::printf(" | trials (%zu rounds, %zu re-timed):", selection.rounds, selection.rechecks);
  for (std::size_t c = 0; c < selection.candidates; ++c) {
    std::printf(" %.3f", selection.relative[c] / 1000.0);
  }
  std::printf(" | forced:");
  for (std::size_t c = 0; c < paths.size(); ++c) {
    std::printf(" %s %.3f", std::string(RoundPathName(paths[c])).c_str(), relative[c] / 1000.0);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 120;
  Report(Direction::kEncipher, passes);
  Report(Direction::kDecipher, passes);
}
