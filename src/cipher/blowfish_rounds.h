// The engine's rounds in plain C++, shared by every path, and the table of the paths themselves.
// Internal to src/cipher (and its tests and benchmarks).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "cipher/round_path.h"
#include "platform/secure_wipe.h"

#if defined(__GNUC__) || defined(__clang__)
#define QSH_INLINE inline __attribute__((always_inline))
#else
#define QSH_INLINE inline
#endif

namespace qsh::cipher::rounds {

// A block's halves are little-endian words at bytes 0..3 (L) and 4..7 (R), whatever the host.
QSH_INLINE std::uint32_t LoadLe32(const std::uint8_t* b) {
  std::uint32_t v;
  std::memcpy(&v, b, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  return v;
}

QSH_INLINE void StoreLe32(std::uint8_t* b, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  std::memcpy(b, &v, sizeof v);
}

QSH_INLINE std::uint32_t F(const Boxes& s, std::uint32_t x) {
  return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFFu]) ^ s[2][(x >> 8) & 0xFFu]) + s[3][x & 0xFFu];
}

// One Feistel step: `into` takes the subkey and F of the other half. The subkey is applied first
// so that only the final XOR waits for F.
QSH_INLINE void Step(std::uint32_t& into, std::uint32_t from, std::uint32_t k, const Boxes& s) {
  into = (into ^ k) ^ F(s, from);
}

using StepFn = void (*)(std::uint32_t&, std::uint32_t, std::uint32_t, const Boxes&);

// Rounds 1 to 16 and the last subkey, for an l that has taken p[0] already; the halves are not
// exchanged at the end.
template <StepFn kStep>
QSH_INLINE void EncipherRounds(std::uint32_t& l, std::uint32_t& r, const std::uint32_t* p,
                               const Boxes& s) {
#pragma GCC unroll 8
  for (int i = 1; i <= 16; i += 2) {
    kStep(r, l, p[i], s);
    kStep(l, r, p[i + 1], s);
  }
  r ^= p[17];
}

QSH_INLINE void Encipher(std::uint32_t& l, std::uint32_t& r, const std::uint32_t* p,
                         const Boxes& s) {
  l ^= p[0];
  EncipherRounds<Step>(l, r, p, s);
}

// Written out: as a loop, g++ 12 lays out the whole of the decipher chain differently, and its
// lanes lose about 1 %.
QSH_INLINE void Decipher(std::uint32_t& l, std::uint32_t& r, const std::uint32_t* p,
                         const Boxes& s) {
  r ^= p[17];
  Step(l, r, p[16], s);
  Step(r, l, p[15], s);
  Step(l, r, p[14], s);
  Step(r, l, p[13], s);
  Step(l, r, p[12], s);
  Step(r, l, p[11], s);
  Step(l, r, p[10], s);
  Step(r, l, p[9], s);
  Step(l, r, p[8], s);
  Step(r, l, p[7], s);
  Step(l, r, p[6], s);
  Step(r, l, p[5], s);
  Step(l, r, p[4], s);
  Step(r, l, p[3], s);
  Step(l, r, p[2], s);
  Step(r, l, p[1], s);
  l ^= p[0];
}

// The CBC chain: each block is XORed with the previous ciphertext, which stays in the halves
// themselves. The plain text takes p[0] before it meets the chain, so that only one XOR on the
// chain separates two blocks.
// The halves are locals for the pass: held by reference, they would be stored at every round,
// since the data might alias them.
template <StepFn kStep>
QSH_INLINE void EncipherChain(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p,
                              const Boxes& s, std::uint32_t& chain_l, std::uint32_t& chain_r) {
  std::uint32_t l = chain_l;
  std::uint32_t r = chain_r;
  for (; blocks > 0; --blocks, b += 8) {
    l ^= LoadLe32(b) ^ p[0];
    r ^= LoadLe32(b + 4);
    EncipherRounds<kStep>(l, r, p, s);
    StoreLe32(b, l);
    StoreLe32(b + 4, r);
  }
  chain_l = l;
  chain_r = r;
}

// Blocks deciphered side by side. CBC decipherment has no dependency between the block
// transforms, so the rounds of several blocks overlap in the pipeline; five lanes measured
// fastest on x86-64, with either step (four leave the pipeline waiting on the rounds' latency,
// six spill registers).
constexpr std::size_t kLanes = 5;

template <StepFn kStep>
QSH_INLINE void DecipherLanes(std::uint32_t (&l)[kLanes], std::uint32_t (&r)[kLanes],
                              const std::uint32_t* p, const Boxes& s) {
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kLanes; ++k) r[k] ^= p[17];
#pragma GCC unroll 8
  for (int i = 16; i >= 2; i -= 2) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kLanes; ++k) kStep(l[k], r[k], p[i], s);
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kLanes; ++k) kStep(r[k], l[k], p[i - 1], s);
  }
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kLanes; ++k) l[k] ^= p[0];
}

// Deciphers the chained blocks one by one, as the lanes leave them over; xl:xr carries the
// last ciphertext in and out.
QSH_INLINE void DecipherEach(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p,
                             const Boxes& s, std::uint32_t& xl, std::uint32_t& xr) {
  for (; blocks > 0; --blocks, b += 8) {
    const std::uint32_t kl = LoadLe32(b);
    const std::uint32_t kr = LoadLe32(b + 4);
    std::uint32_t l = kl;
    std::uint32_t r = kr;
    Decipher(l, r, p, s);
    StoreLe32(b, l ^ xl);
    StoreLe32(b + 4, r ^ xr);
    xl = kl;
    xr = kr;
  }
}

// Deciphers the chained blocks, kLanes at a time and the rest one by one; xl:xr carries the
// last ciphertext in and out.
template <StepFn kStep>
QSH_INLINE void DecipherChain(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p,
                              const Boxes& s, std::uint32_t& chain_l, std::uint32_t& chain_r) {
  std::uint32_t xl = chain_l;
  std::uint32_t xr = chain_r;
  // The subkeys are read from the stack, so that they need no base register of their own.
  std::uint32_t keys[18];
  std::memcpy(keys, p, sizeof keys);
  for (; blocks >= kLanes; blocks -= kLanes, b += 8 * kLanes) {
    std::uint32_t l[kLanes];
    std::uint32_t r[kLanes];
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kLanes; ++k) {
      l[k] = LoadLe32(b + 8 * k);
      r[k] = LoadLe32(b + 8 * k + 4);
    }
    DecipherLanes<kStep>(l, r, keys, s);
    // Chain each block to the ciphertext before it: from the last block back, so that every
    // ciphertext is read before its own block is overwritten.
    const std::uint32_t last_l = LoadLe32(b + 8 * (kLanes - 1));
    const std::uint32_t last_r = LoadLe32(b + 8 * (kLanes - 1) + 4);
#pragma GCC unroll 8
    for (std::size_t k = kLanes - 1; k > 0; --k) {
      StoreLe32(b + 8 * k, l[k] ^ LoadLe32(b + 8 * (k - 1)));
      StoreLe32(b + 8 * k + 4, r[k] ^ LoadLe32(b + 8 * (k - 1) + 4));
    }
    StoreLe32(b, l[0] ^ xl);
    StoreLe32(b + 4, r[0] ^ xr);
    xl = last_l;
    xr = last_r;
  }
  // The copy of the subkeys must not outlive the call.
  platform::SecureWipe(keys, sizeof keys);
  DecipherEach(b, blocks, p, s, xl, xr);
  chain_l = xl;
  chain_r = xr;
}

// A chained pass over whole blocks; (l, r) carries the chaining register in and out.
using ChainFn = void (*)(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p,
                         const Boxes& s, std::uint32_t& l, std::uint32_t& r);

// The passes of one step as functions of their own, which each path's table names: the
// compiler lays each out alone, the same at every optimisation level.
template <StepFn kStep>
void EncipherPass(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p, const Boxes& s,
                  std::uint32_t& l, std::uint32_t& r) {
  EncipherChain<kStep>(b, blocks, p, s, l, r);
}

template <StepFn kStep>
void DecipherPass(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p, const Boxes& s,
                  std::uint32_t& l, std::uint32_t& r) {
  DecipherChain<kStep>(b, blocks, p, s, l, r);
}

// One path: its chained passes (null where it has none for that direction) and the check that
// this processor can run it. A path whose decipher pass reads the boxes from a copy of its own
// has `load_copy`, which must run before that pass with the boxes it is to use, and `copy`,
// the copy itself (which ChainedPasses wipes); both are null otherwise.
struct PathRounds {
  RoundPath path;
  // Whether the engine's choice times it; a path that is not is only run when forced (a design
  // under trial, which has not yet measured fastest on any processor).
  bool candidate;
  bool (*supported)();
  ChainFn encipher;
  ChainFn decipher;
  void (*load_copy)(const Boxes& s);
  std::span<std::uint32_t> (*copy)();
};

// Every path this build has, the portable one first.
std::span<const PathRounds> AllPaths();
const PathRounds& Find(RoundPath path);

// Defined in the file of each path.
extern const PathRounds kPortableRounds;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QSH_X86_BMI_PATH 1
extern const PathRounds kX86BmiRounds;
extern const PathRounds kX86RorxRounds;
extern const PathRounds kX86BmiStackRounds;
#endif

}  // namespace qsh::cipher::rounds
