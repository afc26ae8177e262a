// Which path of the rounds the engine takes on this machine, as the tools take it, and what
// the choice costs: the first choice of each direction in this process (what a run pays, cold),
// then REPEATS further choices, each timed anew, to show how steady it is. Prints nothing that
// the tools print; needs no benchmark library.
//
//   build/bench/path_choice [REPEATS]      default 200
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "cipher/round_path.h"

namespace {

using qsh::cipher::Direction;
using qsh::cipher::RoundPathName;

void Report(Direction direction, const char* name, int repeats) {
  const auto start = std::chrono::steady_clock::now();
  const qsh::cipher::RoundPath chosen = qsh::cipher::ChosenPath(direction);
  const double first_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %s (first choice in this process: %.1f us)\n", name,
              std::string(RoundPathName(chosen)).c_str(), first_us);

  if (repeats <= 0) return;
  const auto paths = qsh::cipher::CandidatePaths(direction);
  std::map<std::string, int> tally;
  double total_us = 0;
  std::printf("  time against the portable path's, per path:");
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const qsh::cipher::PathSelection s = qsh::cipher::SelectPath(direction);
    total_us +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    ++tally[std::string(RoundPathName(s.chosen))];
    if (i == 0) {
      for (std::size_t c = 0; c < s.candidates; ++c) {
        std::printf(" %s %.3f", std::string(RoundPathName(paths[c])).c_str(),
                    s.relative[c] / 1000.0);
      }
      if (s.candidates == 0) std::printf(" (one path, nothing timed)");
      std::printf(" (%zu rounds)", s.rounds);
    }
  }
  std::printf("\n  %d further choices, %.1f us each:", repeats, total_us / repeats);
  for (const auto& [path, n] : tally) std::printf(" %s %d", path.c_str(), n);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 200;
  Report(Direction::kEncipher, "EnCrypt", repeats);
  Report(Direction::kDecipher, "DeCrypt", repeats);
}
