// How fast CBC encipherment can possibly go on this machine. Every block waits for the one
// before it and every round for the round before it, so the chain's speed is the latency of
// one round: a byte taken out of a half, a table load indexed by it, add, xor, add, and the
// xor into the other half. This measures the clock, the latency of an indexed load and of
// that round written out alone, and the engine's own rounds, and prints what they mean for
// a whole file.
//
//   build/bench/round_floor [SIZE_MIB]      default 256
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "cipher/blowfish_crypt.h"
#include "quiet_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kSteps = 50'000'000;

alignas(64) std::uint32_t g_table[4][256];
alignas(64) std::uint8_t g_buffer[45056];

template <class F>
double NanosecondsPerStep(F body, long steps) {
  double best = 1e30;
  for (int repeat = 0; repeat < 5; ++repeat) {
    const auto start = Clock::now();
    body();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (ns < best) best = ns;
  }
  return best / static_cast<double>(steps);
}

#define QSH_TEN(x) x x x x x x x x x x

// One cycle each: a chain of dependent adds ticks at the clock.
double NanosecondsPerCycle() {
  std::uint64_t x = 0;
  return NanosecondsPerStep(
      [&] {
        for (long i = 0; i < kSteps / 10; ++i)
          __asm__ volatile(QSH_TEN("addq $1, %0\n\t") : "+r"(x));
      },
      kSteps);
}

// A load whose index is the value the previous load returned (the table is zero).
double IndexedLoadNs() {
  std::uint64_t index = 0;
  static std::uint32_t zeros[256];
  return NanosecondsPerStep(
      [&] {
        for (long i = 0; i < kSteps / 10; ++i) {
          __asm__ volatile(QSH_TEN("movl (%1,%0,4), %k0\n\t")
                           : "+r"(index)
                           : "r"(zeros), "m"(zeros));
        }
      },
      kSteps);
}

// The round chain alone, with the tightest x86-64 instructions: one uop to take each byte
// (bextr, movzbl), the loads folded into add, xor and add, and the subkey kept off the chain.
double RoundNs() {
  std::uint32_t l = 1;
  std::uint32_t r = 2;
  const std::uint32_t* s = &g_table[0][0];
#define QSH_ROUND(into, from)           \
  "bextrl %[c0], %k[" from              \
  "], %k[t0]\n\t"                       \
  "bextrl %[c1], %k[" from              \
  "], %k[t1]\n\t"                       \
  "bextrl %[c2], %k[" from              \
  "], %k[t2]\n\t"                       \
  "movzbl %b[" from                     \
  "], %k[t3]\n\t"                       \
  "movl (%[s],%[t0],4), %k[t0]\n\t"     \
  "addl 1024(%[s],%[t1],4), %k[t0]\n\t" \
  "xorl 2048(%[s],%[t2],4), %k[t0]\n\t" \
  "addl 3072(%[s],%[t3],4), %k[t0]\n\t" \
  "xorl %k[t0], %k[" into "]\n\t"
  return NanosecondsPerStep(
      [&] {
        std::uint64_t t0, t1, t2, t3;
        for (long i = 0; i < kSteps / 10; ++i) {
          __asm__ volatile(
              QSH_ROUND("r", "l") QSH_ROUND("l", "r") QSH_ROUND("r", "l") QSH_ROUND("l", "r")
                  QSH_ROUND("r", "l") QSH_ROUND("l", "r") QSH_ROUND("r", "l") QSH_ROUND("l", "r")
                      QSH_ROUND("r", "l") QSH_ROUND("l", "r")
              : [l] "+r"(l), [r] "+r"(r), [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2),
                [t3] "=&r"(t3)
              : [s] "r"(s), [c0] "r"(0x0818u), [c1] "r"(0x0810u), [c2] "r"(0x0808u), "m"(g_table)
              : "cc");
        }
      },
      kSteps);
#undef QSH_ROUND
}

using qsh::bench::FixedClock;
using qsh::bench::NullConsole;

// The engine's chained encipherment of the runs' buffer, per block.
double EnCryptBlockNs() {
  // Static like the object, which keeps referring to them from one call to the next.
  static NullConsole console;
  static FixedClock clock;
  static qsh::cipher::BlowfishCrypt crypt(console, clock);
  crypt.Init("Long_Phrase_Here");
  constexpr long kRepeats = 400;
  return NanosecondsPerStep(
      [&] {
        for (long i = 0; i < kRepeats; ++i) {
          crypt.EnCrypt(g_buffer, static_cast<std::int16_t>(sizeof g_buffer / 4));
          __asm__ volatile("" : : "m"(g_buffer) : "memory");
        }
      },
      kRepeats * static_cast<long>(sizeof g_buffer / 8));
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = argc > 1 ? std::atof(argv[1]) : 256.0;
  std::uint32_t x = 12345;
  for (auto& box : g_table) {
    for (auto& v : box) v = x = x * 1103515245u + 12345u;
  }
  const double cycle = NanosecondsPerCycle();
  const double load = IndexedLoadNs() / cycle;
  const double round = RoundNs() / cycle;
  const double block = EnCryptBlockNs() / cycle;
  const double blocks = mib * 1048576.0 / 8.0;
  std::printf("clock:                      %.2f GHz\n", 1.0 / cycle);
  std::printf("indexed load latency:       %.2f cycles\n", load);
  std::printf("one round, written alone:   %.2f cycles\n", round);
  std::printf("engine EnCrypt:             %.2f cycles per block = %.2f per round\n", block,
              block / 16.0);
  std::printf("%.0f MiB need at least %.3f s at the round's latency (16 rounds a block);\n", mib,
              blocks * 16.0 * round * cycle * 1e-9);
  std::printf("the engine takes %.3f s for them.\n", blocks * block * cycle * 1e-9);
}
