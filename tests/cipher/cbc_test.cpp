// The buffer operations: counting in words, chaining across calls, and the IV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "cipher/blowfish_crypt.h"
#include "fakes.h"
#include "oracle.h"

namespace qsh::cipher {
namespace {

using testing::Bytes;
using testing::CapturingConsole;
using testing::Chain;
using testing::FixedClock;
using testing::InPieces;
using testing::Oracle;
using testing::RandomBytes;

// Gives each test a freshly made cipher with the same key and the same clock reading, so the
// schedule and the IV repeat from test to test. After Init the chaining register holds the IV,
// which the tests take as their starting point.
class CbcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(crypt.Init("CBC test key")); }

  // The reference result of one direction over `blocks` blocks, chained from `chain`.
  Bytes Model(Bytes data, std::size_t blocks, bool encrypt, std::uint8_t (&chain)[8]) const {
    // Built from the cipher under test after its Init, so the comparison covers the transform and
    // the chaining but does not check the key schedule itself.
    const Oracle oracle(crypt);
    if (encrypt) {
      oracle.CbcEncrypt(data.data(), blocks, chain);
    } else {
      oracle.CbcDecrypt(data.data(), blocks, chain);
    }
    return data;
  }

  CapturingConsole console;
  FixedClock clock;
  // Declared after the console and the clock because it is constructed with them, and members are
  // initialised in the order of declaration.
  BlowfishCrypt crypt{console, clock};
};

// The count is in words of 4 bytes and a block has 8, so a positive count means (count + 1) / 2
// blocks: 11 words give 6. Zero and negative counts give none.
struct CountCase {
  std::int16_t count;
  std::size_t blocks;
};

class CountTest : public CbcTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTest, WordCountRoundsUpToWholeBlocksAndTouchesNothingElse) {
  const CountCase c = GetParam();
  for (bool encrypt : {true, false}) {
    // The largest case, 16384 blocks, fills 131072 bytes. The 64 bytes after them must come back
    // unchanged, and because whole buffers are compared, a write past the end shows in every case.
    const Bytes start = RandomBytes(8 * 16384 + 64, 7);
    Bytes data = start;
    std::uint8_t chain[8];
    // Copied before the call, as the model must start from the same register. The second direction
    // goes on from wherever the first left it, so it need not start at the IV.
    std::memcpy(chain, crypt.ChainReg, 8);
    const Bytes expected = Model(start, c.blocks, encrypt, chain);

    if (encrypt) {
      crypt.EnCrypt(data.data(), c.count);
    } else {
      crypt.DeCrypt(data.data(), c.count);
    }
    EXPECT_EQ(data, expected) << (encrypt ? "EnCrypt" : "DeCrypt");
    EXPECT_EQ(Chain(crypt), Bytes(chain, chain + 8));
  }
}

// Covers both sides of the rounding, a large buffer and the ends of the 16-bit range. For 32767
// the rounding has to reach 32768, which a signed 16-bit value cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Counts, CountTest,
    ::testing::Values(CountCase{1, 1}, CountCase{2, 1}, CountCase{3, 2}, CountCase{4, 2},
                      CountCase{11, 6}, CountCase{11264, 5632}, CountCase{32767, 16384},
                      CountCase{0, 0}, CountCase{-1, 0}, CountCase{-2, 0}, CountCase{-32768, 0}),
    [](const auto& info) {
      const int count = info.param.count;
      // Test names may not contain a minus sign, so -2 becomes Minus2.
      return (count < 0 ? "Minus" : "") + std::to_string(count < 0 ? -count : count);
    });

TEST_F(CbcTest, SplitCallsContinueOneStream) {
  const std::size_t blocks = 5632;
  const Bytes plain = RandomBytes(8 * blocks, 11);
  const Bytes iv = Chain(crypt);
  Bytes whole = plain;
  crypt.EnCrypt(whole.data(), static_cast<std::int16_t>(2 * blocks));
  const Bytes whole_chain = Chain(crypt);

  // Pieces of every size from 1 to 13 blocks, the last one given an odd count.
  for (bool encrypt : {true, false}) {
    // Both directions start from the IV; without this the first pieces would be chained to the
    // last block of the run before.
    std::memcpy(crypt.ChainReg, iv.data(), 8);
    Bytes data = encrypt ? plain : whole;
    InPieces(crypt, data, encrypt);
    EXPECT_EQ(data, encrypt ? whole : plain) << (encrypt ? "EnCrypt" : "DeCrypt");
    // One value serves both directions, because the register ends as the last ciphertext block
    // whether that block was just written or just read.
    EXPECT_EQ(Chain(crypt), whole_chain);
  }
}

TEST_F(CbcTest, FourWordsInOneCallEqualTwoCallsOfTwo) {
  const Bytes plain = RandomBytes(16, 3);
  const Bytes iv = Chain(crypt);
  Bytes one = plain;
  crypt.EnCrypt(one.data(), 4);
  const Bytes one_chain = Chain(crypt);
  // Rewinds the register so that the two short calls start where the single call did. Between them
  // it is left alone, since carrying it over is what is being tested.
  std::memcpy(crypt.ChainReg, iv.data(), 8);
  Bytes two = plain;
  crypt.EnCrypt(two.data(), 2);
  crypt.EnCrypt(two.data() + 8, 2);
  EXPECT_EQ(two, one);
  EXPECT_EQ(Chain(crypt), one_chain);
}

TEST_F(CbcTest, DataNeedNotBeAligned) {
  const std::size_t blocks = 23;
  const Bytes plain = RandomBytes(8 * blocks, 5);
  const Bytes iv = Chain(crypt);
  Bytes aligned = plain;
  crypt.EnCrypt(aligned.data(), static_cast<std::int16_t>(2 * blocks));
  // Offsets 1 to 7 from the start of the vector's storage cover every way an 8-byte block can be
  // misaligned.
  for (std::size_t offset = 1; offset < 8; ++offset) {
    Bytes shifted(offset + plain.size());
    std::copy(plain.begin(), plain.end(), shifted.begin() + offset);
    std::memcpy(crypt.ChainReg, iv.data(), 8);
    crypt.EnCrypt(shifted.data() + offset, static_cast<std::int16_t>(2 * blocks));
    ASSERT_EQ(Bytes(shifted.begin() + offset, shifted.end()), aligned) << "offset " << offset;
    std::memcpy(crypt.ChainReg, iv.data(), 8);
    crypt.DeCrypt(shifted.data() + offset, static_cast<std::int16_t>(2 * blocks));
    ASSERT_EQ(Bytes(shifted.begin() + offset, shifted.end()), plain) << "offset " << offset;
  }
}

TEST_F(CbcTest, WithChainingOffEachBlockStandsAloneAndTheChainIsUnused) {
  const Bytes plain = RandomBytes(8 * 12, 9);
  const Bytes chain_before = Chain(crypt);
  const Oracle oracle(crypt);
  // With chaining off, each block of 8 bytes must equal the oracle's plain encipherment of its two
  // little-endian halves, with nothing mixed in from its neighbours.
  crypt.SetCBC(false);
  Bytes data = plain;
  crypt.EnCrypt(data.data(), 24);
  for (std::size_t n = 0; n < 12; ++n) {
    const auto out =
        oracle.Encipher({testing::Le32(&plain[8 * n]), testing::Le32(&plain[8 * n + 4])});
    EXPECT_EQ(testing::Le32(&data[8 * n]), out.first);
    EXPECT_EQ(testing::Le32(&data[8 * n + 4]), out.second);
  }
  // Needs no reset of the register first, because neither direction uses it while chaining is off.
  crypt.DeCrypt(data.data(), 24);
  EXPECT_EQ(data, plain);
  EXPECT_EQ(Chain(crypt), chain_before);
}

TEST(IvTest, MadeFromDateThenTimeAndEncipheredTwice) {
  CapturingConsole console;
  FixedClock clock({2026, 12, 23}, {4, 39, 16, 25});
  BlowfishCrypt crypt(console, clock);
  ASSERT_TRUE(crypt.Init("Secret"));
  EXPECT_EQ(clock.reads, "DT");

  // The block before encipherment, as the date and time given to the clock above should produce
  // it. A change to either needs the matching change here.
  std::uint8_t raw[8] = {0xEA, 0x07, 0x17, 0x0C, 0x04, 0x19, 0x27, 0x10};
  const Oracle oracle(crypt);
  // The second encipherment takes the whole output of the first as its input.
  auto block = oracle.Encipher(oracle.Encipher({testing::Le32(raw), testing::Le32(raw + 4)}));
  std::uint8_t expected[8];
  testing::PutLe32(expected, block.first);
  testing::PutLe32(expected + 4, block.second);
  std::uint8_t iv[8];
  crypt.GetIV(iv);
  EXPECT_EQ(Bytes(iv, iv + 8), Bytes(expected, expected + 8));
}

TEST(IvTest, SameHundredthSameIvNextHundredthAnother) {
  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt first(console, clock);
  BlowfishCrypt second(console, clock);
  ASSERT_TRUE(first.Init("Secret"));
  ASSERT_TRUE(second.Init("Secret"));
  EXPECT_EQ(Chain(first), Bytes(second.IV, second.IV + 8));
  // Moves the clock from 25 to 26 hundredths. Key and date stay the same, so only this step can
  // make the third IV differ.
  clock.time.hundredths = 26;
  BlowfishCrypt third(console, clock);
  ASSERT_TRUE(third.Init("Secret"));
  EXPECT_NE(Bytes(first.IV, first.IV + 8), Bytes(third.IV, third.IV + 8));
}

TEST(IvTest, DecipheringNeedsTheStoredIvAndAResetChain) {
  CapturingConsole console;
  FixedClock writer_clock({2026, 12, 23}, {4, 39, 16, 25});
  BlowfishCrypt writer(console, writer_clock);
  ASSERT_TRUE(writer.Init("Secret"));
  std::uint8_t stored_iv[8];
  writer.GetIV(stored_iv);
  const Bytes plain = RandomBytes(8 * 9, 13);
  Bytes cipher = plain;
  writer.EnCrypt(cipher.data(), 18);

  // Another moment gives the reader an IV of its own, so deciphering cannot succeed by both sides
  // happening to share one.
  FixedClock reader_clock({2027, 1, 2}, {9, 1, 2, 3});
  BlowfishCrypt reset(console, reader_clock);
  ASSERT_TRUE(reset.Init("Secret"));
  // SetIV changes the stored IV only, and ResetChain then loads it into the register, so they must
  // be called in this order and before the first DeCrypt.
  reset.SetIV(stored_iv);
  reset.ResetChain();
  Bytes data = cipher;
  reset.DeCrypt(data.data(), 18);
  EXPECT_EQ(data, plain);

  // Without ResetChain the first block comes out against the reader's own IV; the rest is right.
  BlowfishCrypt no_reset(console, reader_clock);
  ASSERT_TRUE(no_reset.Init("Secret"));
  const Bytes own_iv(no_reset.IV, no_reset.IV + 8);
  no_reset.SetIV(stored_iv);
  EXPECT_EQ(Chain(no_reset), own_iv);
  data = cipher;
  no_reset.DeCrypt(data.data(), 18);
  for (std::size_t i = 0; i < 8; ++i) {
    // Deciphering should XOR the first block with the stored IV but used the reader's own. XORing
    // the plain byte with both therefore gives exactly the byte that comes out.
    EXPECT_EQ(data[i], plain[i] ^ stored_iv[i] ^ own_iv[i]) << "byte " << i;
  }
  // Later blocks are XORed with the ciphertext block before them, which is in the data itself, so
  // a wrong start does not reach them.
  EXPECT_EQ(Bytes(data.begin() + 8, data.end()), Bytes(plain.begin() + 8, plain.end()));
  std::uint8_t iv[8];
  no_reset.GetIV(iv);
  EXPECT_EQ(Bytes(iv, iv + 8), Bytes(stored_iv, stored_iv + 8));
}

}  // namespace
}  // namespace qsh::cipher
