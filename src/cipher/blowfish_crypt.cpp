#include "cipher/blowfish_crypt.h"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "cipher/pi_table.h"
#include "qsh_settings.h"

#if defined(__GNUC__) || defined(__clang__)
#define QSH_INLINE inline __attribute__((always_inline))
#else
#define QSH_INLINE inline
#endif

namespace qsh::cipher {
namespace {

using Boxes = std::uint32_t[4][256];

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

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define QSH_BF_STEP_ASM 1
// Step for x86-64 CPUs with BMI1, for the encipherment chain of CBC, whose speed is the
// latency of its rounds. Every index of F is one bextr (or one movzbl for the low byte), so all
// four loads start a cycle after the half is ready; the compiler's code spends two instructions
// on the second byte. Written out whole so that the subkey XOR stays off the chain: the
// compiler otherwise reassociates it into the XOR that waits for F.
QSH_INLINE void StepBmi(std::uint32_t& into, std::uint32_t from, std::uint32_t k, const Boxes& s) {
  std::uint64_t t0;
  std::uint64_t t1;
  std::uint64_t t2;
  std::uint64_t t3;
  into ^= k;
  __asm__(
      "bextrl %k[c0], %k[x], %k[t0]\n\t"
      "bextrl %k[c1], %k[x], %k[t1]\n\t"
      "bextrl %k[c2], %k[x], %k[t2]\n\t"
      "movzbl %b[x], %k[t3]\n\t"
      "movl (%[s],%[t0],4), %k[t0]\n\t"
      "addl 1024(%[s],%[t1],4), %k[t0]\n\t"
      "xorl 2048(%[s],%[t2],4), %k[t0]\n\t"
      "addl 3072(%[s],%[t3],4), %k[t0]\n\t"
      "xorl %k[t0], %k[into]"
      : [into] "+r"(into), [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3)
      // bextr's control word: length 8 in bits 8..15, start bit in 0..7.
      : [x] "r"(from), [c0] "r"(0x0818u), [c1] "r"(0x0810u), [c2] "r"(0x0808u), [s] "r"(&s[0][0]),
        "m"(s)
      : "cc");
}

// The deciphering lanes' speed is the number of uops per round rather than its latency, and
// five lanes' halves, two bextr controls, a temporary and F take up the registers. Read from a
// copy of the boxes in this thread's static storage, the loads are addressed off the thread
// pointer and need no base register; that leaves one for shrx's count, which takes the top
// byte in one uop where a move and a shift took two. Only an executable may address its own
// thread storage this way, so a shared build keeps the portable lanes.
#if defined(__PIE__) || !defined(__PIC__)
#define QSH_BF_LANE_ASM 1
alignas(64) thread_local __attribute__((tls_model("local-exec"))) std::uint32_t
    g_lane_boxes[4][256] __asm__("qsh_bf_lane_boxes");

QSH_INLINE void StepLane(std::uint32_t& into, std::uint32_t from, std::uint32_t k, const Boxes&) {
  std::uint64_t t;
  std::uint32_t f;
  into ^= k;
  __asm__(
      "shrxl %k[c0], %k[x], %k[t]\n\t"
      "movl %%fs:qsh_bf_lane_boxes@tpoff(,%[t],4), %k[f]\n\t"
      "bextrl %k[c1], %k[x], %k[t]\n\t"
      "addl %%fs:qsh_bf_lane_boxes@tpoff+1024(,%[t],4), %k[f]\n\t"
      "bextrl %k[c2], %k[x], %k[t]\n\t"
      "xorl %%fs:qsh_bf_lane_boxes@tpoff+2048(,%[t],4), %k[f]\n\t"
      "movzbl %b[x], %k[t]\n\t"
      "addl %%fs:qsh_bf_lane_boxes@tpoff+3072(,%[t],4), %k[f]\n\t"
      "xorl %k[f], %k[into]"
      : [into] "+r"(into), [t] "=&r"(t), [f] "=&r"(f)
      : [x] "r"(from), [c0] "r"(24u), [c1] "r"(0x0810u), [c2] "r"(0x0808u), "m"(g_lane_boxes)
      : "cc");
}
#endif
#endif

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

// Written out: as a loop, g++ 12 lays out the whole of DeCrypt differently, and its lanes lose
// about 1 %.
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
template <StepFn kStep>
void EncipherChain(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p, const Boxes& s,
                   std::uint32_t& l, std::uint32_t& r) {
  for (; blocks > 0; --blocks, b += 8) {
    l ^= LoadLe32(b) ^ p[0];
    r ^= LoadLe32(b + 4);
    EncipherRounds<kStep>(l, r, p, s);
    StoreLe32(b, l);
    StoreLe32(b + 4, r);
  }
}

using BlockFn = void (*)(std::uint32_t&, std::uint32_t&, const std::uint32_t*, const Boxes&);

// Transforms each block on its own, with chaining suspended.
template <BlockFn kTransform>
QSH_INLINE void EachAlone(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p,
                          const Boxes& s) {
  for (; blocks > 0; --blocks, b += 8) {
    std::uint32_t l = LoadLe32(b);
    std::uint32_t r = LoadLe32(b + 4);
    kTransform(l, r, p, s);
    StoreLe32(b, l);
    StoreLe32(b + 4, r);
  }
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

// Deciphers the chained blocks kLanes at a time and returns past them; `blocks` keeps the rest,
// xl:xr the last ciphertext read.
template <StepFn kStep>
std::uint8_t* DecipherGroups(std::uint8_t* b, std::size_t& blocks, const std::uint32_t* p,
                             const Boxes& s, std::uint32_t& xl, std::uint32_t& xr) {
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
  return b;
}

bool g_portable_only = false;

std::size_t BlocksOf(std::int16_t count) {
  return count > 0 ? (static_cast<std::size_t>(count) + 1) / 2 : 0;
}

}  // namespace

void UsePortableRoundsOnly(bool portable_only) {
  g_portable_only = portable_only;
}

bool BlowfishCrypt::Init(std::string_view key) {
  if (!ChainedCrypt::Init(key)) return false;
  Rounds = 16;
  SetCBC(true);
  return true;
}

void BlowfishCrypt::LoadSubkeys() {
  // Rounds is 0 or 16 here; up to 111 the loads stay inside P and PiTable.
  assert(Rounds + 2u <= sizeof P / sizeof P[0]);
  for (unsigned i = 0; i <= Rounds + 1u; ++i) P[i] = PiTable[i];
  std::size_t v = Rounds + 2u;
  for (auto& box : S) {
    for (std::size_t j = 0; j < 256; ++j) box[j] = PiTable[v + j];
    v += 256;
  }
}

void BlowfishCrypt::MixKey(std::string_view key) {
  // The key repeats end to end over 18 words, its first character in the top byte. An empty key
  // (which no caller passes) mixes in nothing rather than reading past its end.
  if (key.empty()) return;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 18; ++i) {
    std::uint32_t w = 0;
    for (int n = 0; n < 4; ++n) {
      w = (w << 8) | static_cast<std::uint8_t>(key[pos]);
      if (++pos == key.size()) pos = 0;
    }
    P[i] ^= w;
  }
}

void BlowfishCrypt::Build(std::string_view key) {
  HoldCBC(true);
  LoadSubkeys();
  MixKey(key);
  std::uint8_t block[8];
  StoreLe32(block, settings::kStartHalf);
  StoreLe32(block + 4, settings::kStartHalf);
  // One chain of 521 encipherments, each of the previous output under the subkeys as they stand.
  for (std::size_t i = 0; i < 18; i += 2) {
    EnCrypt(block, 2);
    P[i] = LoadLe32(block);
    P[i + 1] = LoadLe32(block + 4);
  }
  for (auto& box : S) {
    for (std::size_t j = 0; j < 256; j += 2) {
      EnCrypt(block, 2);
      box[j] = LoadLe32(block);
      box[j + 1] = LoadLe32(block + 4);
    }
  }
  HoldCBC(false);
}

void BlowfishCrypt::EnCrypt(void* data, std::int16_t count) {
  auto* b = static_cast<std::uint8_t*>(data);
  std::size_t blocks = BlocksOf(count);
  const std::uint32_t* p = P;
  const Boxes& s = S;
  if (!CBCInEffect()) {
    EachAlone<Encipher>(b, blocks, p, s);
    return;
  }
  if (blocks == 0) return;
  std::uint32_t l = LoadLe32(ChainReg);
  std::uint32_t r = LoadLe32(ChainReg + 4);
#ifdef QSH_BF_STEP_ASM
  if (!g_portable_only && __builtin_cpu_supports("bmi")) {
    EncipherChain<StepBmi>(b, blocks, p, s, l, r);
  } else
#endif
  {
    EncipherChain<Step>(b, blocks, p, s, l, r);
  }
  StoreLe32(ChainReg, l);
  StoreLe32(ChainReg + 4, r);
}

void BlowfishCrypt::DeCrypt(void* data, std::int16_t count) {
  auto* b = static_cast<std::uint8_t*>(data);
  std::size_t blocks = BlocksOf(count);
  const std::uint32_t* p = P;
  const Boxes& s = S;
  if (!CBCInEffect()) {
    EachAlone<Decipher>(b, blocks, p, s);
    return;
  }
  if (blocks == 0) return;
  std::uint32_t xl = LoadLe32(ChainReg);
  std::uint32_t xr = LoadLe32(ChainReg + 4);
#ifdef QSH_BF_LANE_ASM
  if (!g_portable_only && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
    std::memcpy(g_lane_boxes, S, sizeof S);
    b = DecipherGroups<StepLane>(b, blocks, p, s, xl, xr);
  } else
#endif
  {
    b = DecipherGroups<Step>(b, blocks, p, s, xl, xr);
  }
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
  StoreLe32(ChainReg, xl);
  StoreLe32(ChainReg + 4, xr);
}

}  // namespace qsh::cipher
