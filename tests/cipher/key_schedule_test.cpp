// The key schedule: the pi words it starts from, the key mixing, and the whole schedule against a
// model built on OpenSSL's transform.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/blowfish_crypt.h"
#include "cipher/pi_table.h"
#include "fakes.h"
#include "oracle.h"
#include "qsh_settings.h"

namespace qsh::cipher {
namespace {

using testing::CapturingConsole;
using testing::FixedClock;
using testing::ModelSchedule;
using testing::Oracle;

// Leaves the cipher without Init, so that the tests can run single steps of the schedule on an
// object whose Rounds is still 0 and whose subkeys are still zero.
class ScheduleTest : public ::testing::Test {
 protected:
  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt crypt{console, clock};
};

// The number of subkeys loaded is Rounds + 2, here 2, and the boxes take the table from the entry
// after them. Box k starts at entry 2 + 256 * k, so the last word, S[3][255], is entry 1025.
TEST_F(ScheduleTest, ZeroRoundsLoadTwoSubkeysAndShiftTheBoxesToEntryTwo) {
  crypt.LoadSubkeys();
  // Written out as numbers instead of read from PiTable, so that a wrong table is noticed too.
  EXPECT_EQ(crypt.P[0], 0x886A3F24u);
  EXPECT_EQ(crypt.P[1], 0xD308A385u);
  for (std::size_t i = 2; i < 113; ++i) EXPECT_EQ(crypt.P[i], 0u) << "P[" << i << "]";
  EXPECT_EQ(crypt.S[0][0], 0x2E8A1913u);
  EXPECT_EQ(crypt.S[3][255], 0x60607520u);
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t j = 0; j < 256; ++j) ASSERT_EQ(crypt.S[k][j], PiTable[2 + 256 * k + j]);
  }
}

TEST_F(ScheduleTest, SixteenRoundsLoadThePublishedLayout) {
  crypt.Rounds = 16;
  crypt.LoadSubkeys();
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(crypt.P[i], PiTable[i]) << "P[" << i << "]";
  // Sixteen rounds take 18 subkeys, so the first one past them must still be zero.
  EXPECT_EQ(crypt.P[18], 0u);
  EXPECT_EQ(crypt.S[0][0], 0xA60B31D1u);
  EXPECT_EQ(crypt.S[3][255], 0xE672C33Au);
}

struct MixCase {
  std::string key;
  std::vector<std::uint32_t> words;  // the first words XORed into P; the rest follow the cycle
};

class MixKeyTest : public ScheduleTest, public ::testing::WithParamInterface<MixCase> {};

TEST_P(MixKeyTest, KeyRepeatsEndToEndOverEighteenWordsFirstCharacterHighest) {
  const MixCase& c = GetParam();
  // Gives each word a known start value, so that a MixKey that stored the key instead of XORing it
  // in would fail. The checks XOR the same value out again.
  for (std::size_t i = 0; i < 18; ++i) crypt.P[i] = 0x01000000u * static_cast<std::uint32_t>(i);
  crypt.MixKey(c.key);
  // Every key: the 72 bytes of P[0..17], most significant first, are the key repeated.
  for (std::size_t i = 0; i < 18; ++i) {
    const std::uint32_t w = crypt.P[i] ^ (0x01000000u * static_cast<std::uint32_t>(i));
    for (std::size_t n = 0; n < 4; ++n) {
      // Byte n of word i is key character 4 * i + n, counted round the key: with "ABCDE", word 1
      // starts at character 4, the E. Both sides are cut to eight bits because char may be signed,
      // and 0x81 would otherwise compare as a negative number.
      ASSERT_EQ(static_cast<std::uint8_t>(w >> (24 - 8 * n)),
                static_cast<std::uint8_t>(c.key[(4 * i + n) % c.key.size()]))
          << "word " << i << " byte " << n;
    }
  }
  for (std::size_t i = 0; i < c.words.size(); ++i) {
    EXPECT_EQ(crypt.P[i] ^ (0x01000000u * static_cast<std::uint32_t>(i)), c.words[i])
        << "word " << i;
  }
}

// Five characters do not divide into words of four, so each word starts one character earlier in
// the key's cycle, and the sixth word is the first again after 20 bytes.
INSTANTIATE_TEST_SUITE_P(
    Keys, MixKeyTest,
    ::testing::Values(
        MixCase{"x", {0x78787878, 0x78787878, 0x78787878}},
        MixCase{"\x81\x02\xFF\x04", {0x8102FF04, 0x8102FF04}},  // raw bytes, never sign-extended
        MixCase{"ABCD", {0x41424344, 0x41424344, 0x41424344}},
        MixCase{"ABCDE", {0x41424344, 0x45414243, 0x44454142, 0x43444541, 0x42434445, 0x41424344}},
        MixCase{"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
                {0x61626364, 0x65666768}},
        MixCase{std::string(80, 'k') + "tail", {0x6B6B6B6B}}));  // past 72 nothing counts

// Fifty-six characters fill 14 words, P[0] to P[13]. The other four of the eighteen take 16 more
// characters, from the start of the key.
TEST_F(ScheduleTest, FiftySixCharactersWrapToTheirFirstSixteen) {
  const std::string key = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  ASSERT_EQ(key.size(), 56u);
  crypt.MixKey(key);
  EXPECT_EQ(crypt.P[13], 0x30313233u);  // characters 53 to 56
  EXPECT_EQ(crypt.P[14], 0x61626364u);  // then 1 to 4 again
  EXPECT_EQ(crypt.P[17], 0x6D6E6F70u);  // ... up to 13 to 16
}

struct BuildCase {
  const char* name;
  std::string key;
};

class BuildTest : public ScheduleTest, public ::testing::WithParamInterface<BuildCase> {};

// The schedule as construction runs it (Rounds still 0) and as a pre-set Rounds of 16 would.
TEST_P(BuildTest, MatchesTheModelForBothStartStates) {
  for (unsigned rounds : {0u, 16u}) {
    BlowfishCrypt c(console, clock);
    // Has to be set before Build, which reads it to lay out the subkeys and boxes.
    c.Rounds = static_cast<std::uint8_t>(rounds);
    // Switched on so that the check after the comparisons can tell whether Build leaves chaining
    // as it found it.
    c.SetCBC(true);
    c.Build(GetParam().key);
    const Oracle expected = ModelSchedule(GetParam().key, rounds, settings::kStartHalf);
    // Never given a key; it only receives the model's subkeys and boxes so that they can be
    // compared entry by entry.
    BlowfishCrypt e(console, clock);
    expected.CopyTo(e);
    for (std::size_t i = 0; i < 113; ++i) {
      ASSERT_EQ(c.P[i], e.P[i]) << "rounds " << rounds << " P[" << i << "]";
    }
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t j = 0; j < 256; ++j) {
        ASSERT_EQ(c.S[k][j], e.S[k][j]) << "rounds " << rounds << " S[" << k << "][" << j << "]";
      }
    }
    EXPECT_TRUE(c.CBCInEffect());
  }
  EXPECT_EQ(console.text, "");
}

INSTANTIATE_TEST_SUITE_P(Keys, BuildTest,
                         ::testing::Values(BuildCase{"OneCharacter", "x"},
                                           BuildCase{"FourCharacters", "ABCD"},
                                           BuildCase{"FiveCharacters", "ABCDE"},
                                           BuildCase{"CodePageBytes", "\x81\xE9\xFF_key"},
                                           BuildCase{"FiftySix", std::string(56, '7')},
                                           BuildCase{"Longest", std::string(255, '\xA5')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScheduleTest, BuildRestoresTheChainingThatWasSelected) {
  // Both settings are tried, since a Build that simply ended with chaining on, or with it off,
  // would pass one of the two checks.
  crypt.SetCBC(false);
  crypt.Build("key");
  EXPECT_FALSE(crypt.CBCInEffect());
  crypt.SetCBC(true);
  crypt.Build("key");
  EXPECT_TRUE(crypt.CBCInEffect());
}

TEST(InitScheduleTest, ConstructionBuildsFromZeroRoundsNotSixteen) {
  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt zero(console, clock);
  ASSERT_TRUE(zero.Init("Secret"));
  BlowfishCrypt preset(console, clock);
  // Init builds with the Rounds it finds, so setting it beforehand changes the schedule: the same
  // key then gives other subkeys and boxes, as the last two checks confirm.
  preset.Rounds = 16;
  ASSERT_TRUE(preset.Init("Secret"));

  BlowfishCrypt expect_zero(console, clock);
  ModelSchedule("Secret", 0, settings::kStartHalf).CopyTo(expect_zero);
  BlowfishCrypt expect_preset(console, clock);
  ModelSchedule("Secret", 16, settings::kStartHalf).CopyTo(expect_preset);

  EXPECT_EQ(std::vector<std::uint32_t>(zero.P, zero.P + 18),
            std::vector<std::uint32_t>(expect_zero.P, expect_zero.P + 18));
  EXPECT_EQ(std::vector<std::uint32_t>(preset.P, preset.P + 18),
            std::vector<std::uint32_t>(expect_preset.P, expect_preset.P + 18));
  EXPECT_NE(zero.P[0], preset.P[0]);
  EXPECT_NE(zero.S[0][0], preset.S[0][0]);
}

TEST(InitScheduleTest, KeysDifferingOnlyInCaseGiveDifferentSchedules) {
  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt lower(console, clock);
  BlowfishCrypt upper(console, clock);
  ASSERT_TRUE(lower.Init("secret"));
  ASSERT_TRUE(upper.Init("SECRET"));
  EXPECT_NE(std::vector<std::uint32_t>(lower.P, lower.P + 18),
            std::vector<std::uint32_t>(upper.P, upper.P + 18));
  // Both objects read the same moment from the clock. The IVs differ because that moment is
  // enciphered under each object's own schedule.
  EXPECT_NE(std::memcmp(lower.IV, upper.IV, 8), 0);
}

}  // namespace
}  // namespace qsh::cipher
