// An independent model of a cipher file, for comparing the runs against: padding, CBC over
// the single-block transform, and the trailer, written out step by step.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "app/profiles.h"
#include "cipher/blowfish_crypt.h"
#include "container/format.h"
#include "platform/runtime/runtime.h"
#include "support/bytes.h"
#include "support/fake_os.h"

namespace qsh::testing {

// The cipher file that a run at os's clock must write for this key, plain text and saved
// extension (three bytes).
inline std::string ModelCipherFile(FakeOs& os, std::string_view key, const std::string& plain,
                                   std::string_view saved_ext) {
  platform::Runtime rt(os, app::kQsh386, {});
  cipher::BlowfishCrypt bf(rt, rt);
  bf.Init(key);
  std::uint8_t iv[8];
  bf.GetIV(iv);

  std::string body = plain;
  if (plain.size() % container::kChunkBytes != 0) {
    const std::size_t pad = 8 - plain.size() % container::kChunkBytes % 8;
    body.append(reinterpret_cast<const char*>(iv), pad);
  }
  std::uint8_t chain[8];
  std::copy(iv, iv + 8, chain);
  bf.HoldCBC(true);
  for (std::size_t off = 0; off < body.size(); off += 8) {
    std::uint8_t block[8];
    for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(body[off + i]) ^ chain[i];
    bf.EnCrypt(block, 2);
    std::copy(block, block + 8, chain);
    std::copy(block, block + 8, body.begin() + static_cast<std::ptrdiff_t>(off));
  }
  std::string file = body;
  file.append(reinterpret_cast<const char*>(iv), 8);
  file.push_back('\x0F');
  file.append(saved_ext);
  const auto length = static_cast<std::uint32_t>(plain.size());
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(length >> (8 * i)));
  return file;
}

// What deciphering a cipher file with this key gives, the right key or not: the body's blocks
// deciphered one by one and chained from the stored initialisation vector. plain is cut at
// the stored length; padding_matches tells whether the bytes after it, up to the body's end,
// are the initialisation vector's first bytes (true where the length has no padding).
struct ModelDecipherment {
  std::string plain;
  bool padding_matches;
};
inline ModelDecipherment ModelDecipher(FakeOs& os, std::string_view key, const std::string& file) {
  platform::Runtime rt(os, app::kQsh386, {});
  cipher::BlowfishCrypt bf(rt, rt);
  bf.Init(key);
  bf.HoldCBC(true);
  const std::string trailer = file.substr(file.size() - 16);
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i)
    length |= std::uint32_t{static_cast<std::uint8_t>(trailer[12 + i])} << (8 * i);
  const std::size_t pad =
      length % container::kChunkBytes == 0 ? 0 : 8 - length % container::kChunkBytes % 8;
  std::string out = file.substr(0, length + pad);
  std::string chain = trailer.substr(0, 8);
  for (std::size_t off = 0; off < out.size(); off += 8) {
    const std::string cipher_block = out.substr(off, 8);
    bf.DeCrypt(out.data() + off, 2);
    for (std::size_t i = 0; i < 8; ++i) out[off + i] = static_cast<char>(out[off + i] ^ chain[i]);
    chain = cipher_block;
  }
  const bool matches = out.substr(length) == trailer.substr(0, pad);
  out.resize(length);
  return {out, matches};
}

}  // namespace qsh::testing
