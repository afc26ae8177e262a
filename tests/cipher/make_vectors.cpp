// Writes the engine vectors once, from this implementation, after the known-answer tests pass:
//   cipher_make_vectors DIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher/blowfish_crypt.h"
#include "fakes.h"
#include "vector_file.h"

// Enciphers a fixed list of keys and lengths with a fresh engine each and writes one vector file
// per case into DIR. A single generator supplies every IV and plaintext in list order, so adding,
// resizing or moving a case changes the data of those after it. Returns 2 on wrong usage and 1 at
// the first failed write, leaving earlier files in place.
int main(int argc, char** argv) {
  using namespace qsh::cipher;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  struct VectorCase {
    const char* name;
    std::string key;
    std::size_t blocks;
  };
  const VectorCase cases[] = {
      {"one_char", "x", 1},
      {"four_chars", "ABCD", 3},
      {"five_chars", "ABCDE", 5},
      {"code_page", "\x81\xE9\xFF_Schl\xFC\x73sel", 16},
      {"fifty_six", "The quick brown fox jumps over the lazy dog, 56 chars..", 37},
      {"long_stream", "Quilt-Shroud", 512},
  };
  // The fixed seed makes reruns draw the same bytes.
  std::mt19937 rng(19260514);
  for (const VectorCase& s : cases) {
    testing::CapturingConsole console;
    testing::FixedClock clock;
    BlowfishCrypt crypt(console, clock);
    crypt.Init(s.key);
    testing::EngineVector v;
    v.key.assign(s.key.begin(), s.key.end());
    v.iv.resize(8);
    for (auto& b : v.iv) b = static_cast<std::uint8_t>(rng());
    v.plain.resize(8 * s.blocks);
    for (auto& b : v.plain) b = static_cast<std::uint8_t>(rng());
    std::uint8_t iv[8];
    std::memcpy(iv, v.iv.data(), 8);
    crypt.SetIV(iv);
    crypt.ResetChain();
    // EnCrypt works in place, so it gets a copy and v.plain stays intact.
    v.cipher = v.plain;
    // The length counts 32-bit words, two per block: 512 blocks pass 1024. The int16_t limits a
    // case to 16383 blocks.
    crypt.EnCrypt(v.cipher.data(), static_cast<std::int16_t>(2 * s.blocks));
    const std::string path = std::string(argv[1]) + "/" + s.name + ".txt";
    const std::string comment =
        "Blowfish-CBC engine vector (start half 0xB7E15163): " + std::to_string(s.key.size()) +
        "-byte key, " + std::to_string(s.blocks) + " blocks";
    if (!testing::WriteEngineVector(path, comment, v)) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
