// The block transform alone (chaining off): the known answer and OpenSSL as the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "cipher/blowfish_crypt.h"
#include "cipher/pi_table.h"
#include "fakes.h"
#include "oracle.h"

namespace qsh::cipher {
namespace {

using testing::CapturingConsole;
using testing::FixedClock;
using testing::Halves;
using testing::Le32;
using testing::Oracle;

class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override { crypt.SetCBC(false); }
  CapturingConsole console;
  FixedClock clock;
  // Declared after console and clock because its initializer takes both, and members are built in
  // the order they are declared.
  BlowfishCrypt crypt{console, clock};
};

TEST_F(TransformTest, PiSubkeysEncipherZerosToTheKnownBlockAndBack) {
  // The tables are written straight into the object, so no key is mixed in. Entries 0 to 17 go to
  // P and the next 1024 fill S row by row: S[0][0] is entry 18 and S[3][255] is entry 1041.
  for (int i = 0; i < 18; ++i) crypt.P[i] = PiTable[i];
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 256; ++j) crypt.S[k][j] = PiTable[18 + 256 * k + j];
  }
  std::uint8_t block[8] = {};
  crypt.EnCrypt(block, 2);
  const std::uint8_t expected[8] = {0xEC, 0xF6, 0x3B, 0x20, 0x0F, 0x5E, 0x4E, 0x01};
  EXPECT_EQ(std::memcmp(block, expected, 8), 0);

  // The published algorithm with the same tables gives the same halves the other way round.
  BF_LONG d[2] = {0, 0};
  // Read as little-endian words, the expected bytes EC F6 3B 20 are 0x203BF6EC, which is d[1]
  // here, and 0F 5E 4E 01 are 0x014E5E0F, which is d[0].
  BF_encrypt(d, &Oracle(crypt).key());
  EXPECT_EQ(d[0], 0x014E5E0Fu);
  EXPECT_EQ(d[1], 0x203BF6ECu);

  crypt.DeCrypt(block, 2);
  EXPECT_EQ(std::memcmp(block, "\0\0\0\0\0\0\0\0", 8), 0);
}

TEST_F(TransformTest, EqualsPublishedBlowfishWithTheHalvesExchanged) {
  // The fixed seed gives the same tables and blocks in each run, so a failure named by key and
  // block number can be repeated.
  std::mt19937 rng(20261223);
  for (int key = 0; key < 8; ++key) {
    for (auto& w : crypt.P) w = rng();
    for (auto& box : crypt.S) {
      for (auto& w : box) w = rng();
    }
    const Oracle oracle(crypt);
    for (int n = 0; n < 500; ++n) {
      std::uint8_t block[8];
      for (auto& b : block) b = static_cast<std::uint8_t>(rng());
      // Taken before EnCrypt, which overwrites the block in place.
      const Halves plain{Le32(block), Le32(block + 4)};
      crypt.EnCrypt(block, 2);
      const Halves cipher{Le32(block), Le32(block + 4)};
      ASSERT_EQ(cipher, oracle.Encipher(plain)) << "key " << key << " block " << n;
      ASSERT_EQ(oracle.Decipher(cipher), plain);
      crypt.DeCrypt(block, 2);
      // The outer parentheses keep the comma inside the braces from splitting the macro's
      // arguments.
      ASSERT_EQ((Halves{Le32(block), Le32(block + 4)}), plain);
    }
  }
}

}  // namespace
}  // namespace qsh::cipher
