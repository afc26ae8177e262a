// The published Blowfish (OpenSSL's) as the reference model of this engine. With the same P and
// S, this engine's encipherment is theirs with the two output halves exchanged, and its
// decipherment is theirs applied to the exchanged halves.
#pragma once
#include <openssl/blowfish.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "cipher/blowfish_crypt.h"
#include "cipher/pi_table.h"

namespace qsh::cipher::testing {

using Halves = std::pair<std::uint32_t, std::uint32_t>;

inline std::uint32_t Le32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

inline void PutLe32(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class Oracle {
 public:
  Oracle() { std::memset(&key_, 0, sizeof key_); }
  explicit Oracle(const BlowfishCrypt& c) : Oracle() { CopyFrom(c); }

  void CopyFrom(const BlowfishCrypt& c) {
    for (int i = 0; i < 18; ++i) key_.P[i] = c.P[i];
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 256; ++j) key_.S[256 * k + j] = c.S[k][j];
    }
  }
  void CopyTo(BlowfishCrypt& c) const {
    for (int i = 0; i < 18; ++i) c.P[i] = key_.P[i];
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 256; ++j) c.S[k][j] = key_.S[256 * k + j];
    }
  }

  Halves Encipher(Halves in) const {
    BF_LONG d[2] = {in.first, in.second};
    BF_encrypt(d, &key_);
    return {d[1], d[0]};
  }
  Halves Decipher(Halves in) const {
    BF_LONG d[2] = {in.second, in.first};
    BF_decrypt(d, &key_);
    return {d[0], d[1]};
  }

  // CBC over whole 8-byte blocks, chained from `chain` (updated to the last ciphertext).
  void CbcEncrypt(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]) const {
    for (std::size_t n = 0; n < blocks; ++n, b += 8) {
      for (int i = 0; i < 8; ++i) b[i] ^= chain[i];
      const Halves out = Encipher({Le32(b), Le32(b + 4)});
      PutLe32(b, out.first);
      PutLe32(b + 4, out.second);
      std::memcpy(chain, b, 8);
    }
  }
  void CbcDecrypt(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]) const {
    for (std::size_t n = 0; n < blocks; ++n, b += 8) {
      std::uint8_t cipher[8];
      std::memcpy(cipher, b, 8);
      const Halves out = Decipher({Le32(b), Le32(b + 4)});
      PutLe32(b, out.first);
      PutLe32(b + 4, out.second);
      for (int i = 0; i < 8; ++i) b[i] ^= chain[i];
      std::memcpy(chain, cipher, 8);
    }
  }

  BF_KEY& key() { return key_; }

 private:
  BF_KEY key_;
};

// The key schedule written out from its description, with OpenSSL's transform for the chain:
// the pi words loaded as the object's Rounds field dictates, the key XORed in over 18 words, and
// 521 encipherments from the start block (start_half, start_half).
inline Oracle ModelSchedule(std::string_view key, unsigned rounds, std::uint32_t start_half) {
  Oracle o;
  BF_KEY& k = o.key();
  for (unsigned i = 0; i <= rounds + 1; ++i) k.P[i] = PiTable[i];
  for (unsigned j = 0; j < 1024; ++j) k.S[j] = PiTable[rounds + 2 + j];
  for (std::size_t i = 0; i < 18; ++i) {
    std::uint32_t w = 0;
    for (std::size_t n = 0; n < 4; ++n) {
      w = w << 8 | static_cast<std::uint8_t>(key[(4 * i + n) % key.size()]);
    }
    k.P[i] ^= w;
  }
  Halves block{start_half, start_half};
  for (int i = 0; i < 18; i += 2) {
    block = o.Encipher(block);
    k.P[i] = block.first;
    k.P[i + 1] = block.second;
  }
  for (int j = 0; j < 1024; j += 2) {
    block = o.Encipher(block);
    k.S[j] = block.first;
    k.S[j + 1] = block.second;
  }
  return o;
}

}  // namespace qsh::cipher::testing
