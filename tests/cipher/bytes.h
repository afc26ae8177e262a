// Byte buffers for the chaining tests: reproducible contents and the chaining register.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/chained_crypt.h"
#include "cipher/crypt.h"
#include "support/bytes.h"

namespace qsh::cipher::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  return qsh::testing::Pattern<Bytes>(n, seed);
}

inline Bytes Chain(const ChainedCrypt& c) {
  return Bytes(c.ChainReg, c.ChainReg + 8);
}

// Runs the whole of `data` through one direction in calls of 1, 2, ..., 13, 1, ... blocks, the
// last call with an odd count.
inline void InPieces(Crypt& crypt, Bytes& data, bool encrypt) {
  const std::size_t blocks = data.size() / 8;
  std::size_t at = 0;
  for (std::size_t piece = 1; at < blocks; piece = piece % 13 + 1) {
    const std::size_t n = std::min(piece, blocks - at);
    const auto count = static_cast<std::int16_t>(at + n == blocks ? 2 * n - 1 : 2 * n);
    if (encrypt) {
      crypt.EnCrypt(data.data() + 8 * at, count);
    } else {
      crypt.DeCrypt(data.data() + 8 * at, count);
    }
    at += n;
  }
}

}  // namespace qsh::cipher::testing
