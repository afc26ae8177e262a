#include "cipher/blowfish_crypt.h"

#include <cassert>
#include <cstddef>

#include "cipher/blowfish_rounds.h"
#include "cipher/pi_table.h"
#include "platform/secure_wipe.h"
#include "qsh_settings.h"

namespace qsh::cipher {
namespace {

using rounds::LoadLe32;
using rounds::StoreLe32;

// Transforms each block on its own, with chaining suspended: the key schedule and the IV, a
// few blocks each, on the portable rounds.
template <void (*kTransform)(std::uint32_t&, std::uint32_t&, const std::uint32_t*, const Boxes&)>
void EachAlone(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p, const Boxes& s) {
  for (; blocks > 0; --blocks, b += 8) {
    std::uint32_t l = LoadLe32(b);
    std::uint32_t r = LoadLe32(b + 4);
    kTransform(l, r, p, s);
    StoreLe32(b, l);
    StoreLe32(b + 4, r);
  }
}

std::size_t BlocksOf(std::int16_t count) {
  return count > 0 ? (static_cast<std::size_t>(count) + 1) / 2 : 0;
}

}  // namespace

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

BlowfishCrypt::~BlowfishCrypt() {
  Wipe();
}

void BlowfishCrypt::Wipe() {
  passes_.Wipe();
  platform::SecureWipe(P, sizeof P);
  platform::SecureWipe(S, sizeof S);
}

void BlowfishCrypt::EnCrypt(void* data, std::int16_t count) {
  BeginEnCrypt(data, count);
  EndPass();
}

void BlowfishCrypt::DeCrypt(void* data, std::int16_t count) {
  BeginDeCrypt(data, count);
  EndPass();
}

void BlowfishCrypt::BeginEnCrypt(void* data, std::int16_t count) {
  auto* b = static_cast<std::uint8_t*>(data);
  const std::size_t blocks = BlocksOf(count);
  if (!CBCInEffect()) {
    EachAlone<rounds::Encipher>(b, blocks, P, S);
  } else if (blocks > 0) {
    passes_.BeginEncipher(b, blocks, ChainReg);
  }
}

void BlowfishCrypt::BeginDeCrypt(void* data, std::int16_t count) {
  auto* b = static_cast<std::uint8_t*>(data);
  const std::size_t blocks = BlocksOf(count);
  if (!CBCInEffect()) {
    EachAlone<rounds::Decipher>(b, blocks, P, S);
  } else if (blocks > 0) {
    passes_.BeginDecipher(b, blocks, ChainReg);
  }
}

void BlowfishCrypt::EndPass() {
  passes_.End();
}

}  // namespace qsh::cipher
