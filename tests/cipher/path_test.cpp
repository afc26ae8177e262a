// Every path of the rounds this processor can run gives the same bytes, and how the engine picks
// among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "cipher/blowfish_crypt.h"
#include "cipher/path_timing.h"
#include "cipher/round_path.h"
#include "container/format.h"
#include "fakes.h"
#include "oracle.h"
#include "qsh_settings.h"
#include "vector_file.h"

namespace qsh::cipher {
namespace {

using testing::Bytes;
using testing::CapturingConsole;
using testing::Chain;
using testing::FixedClock;
using testing::InPieces;
using testing::Oracle;
using testing::RandomBytes;

bool Has(Direction direction, RoundPath path) {
  const auto paths = AvailablePaths(direction);
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Every path this processor runs in either direction.
std::vector<RoundPath> PathsHere() {
  std::vector<RoundPath> all;
  for (Direction d : {Direction::kEncipher, Direction::kDecipher}) {
    for (RoundPath p : AvailablePaths(d)) {
      if (std::find(all.begin(), all.end(), p) == all.end()) all.push_back(p);
    }
  }
  return all;
}

class PathTest : public ::testing::TestWithParam<RoundPath> {
 protected:
  // An object whose chained passes run on the path under test where it has them.
  void Force(BlowfishCrypt& c) {
    for (Direction d : {Direction::kEncipher, Direction::kDecipher}) {
      if (Has(d, GetParam())) {
        ASSERT_TRUE(c.Passes().ForcePath(d, GetParam()));
        EXPECT_EQ(c.Passes().PathOf(d), GetParam());
      }
    }
  }
  void SetUp() override {
    ASSERT_TRUE(crypt.Init("Path test key"));
    Force(crypt);
  }

  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt crypt{console, clock};
};

// Lengths around every grouping of the decipher lanes, and a full buffer, each in one call.
TEST_P(PathTest, BothDirectionsMatchTheModelForEveryLength) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 41; ++n) lengths.push_back(n);
  lengths.push_back(5632);
  for (std::size_t blocks : lengths) {
    const Bytes plain = RandomBytes(8 * blocks, static_cast<std::uint32_t>(blocks));
    const Bytes iv = Chain(crypt);
    std::uint8_t chain[8];
    std::memcpy(chain, crypt.ChainReg, 8);
    Bytes expected = plain;
    Oracle(crypt).CbcEncrypt(expected.data(), blocks, chain);

    Bytes data = plain;
    crypt.EnCrypt(data.data(), static_cast<std::int16_t>(2 * blocks));
    ASSERT_EQ(data, expected) << blocks << " blocks";
    ASSERT_EQ(Chain(crypt), Bytes(data.end() - 8, data.end()));

    std::memcpy(crypt.ChainReg, iv.data(), 8);
    crypt.DeCrypt(data.data(), static_cast<std::int16_t>(2 * blocks));
    ASSERT_EQ(data, plain) << blocks << " blocks";
    ASSERT_EQ(Chain(crypt), Bytes(expected.end() - 8, expected.end()));
  }
}

// One stream cut into calls of 1 to 13 blocks, the last with an odd count, against the model.
TEST_P(PathTest, CallsOfEverySizeContinueOneStream) {
  const std::size_t blocks = 1000;
  const Bytes plain = RandomBytes(8 * blocks, 17);
  std::uint8_t chain[8];
  std::memcpy(chain, crypt.ChainReg, 8);
  const Bytes iv(chain, chain + 8);
  Bytes expected = plain;
  Oracle(crypt).CbcEncrypt(expected.data(), blocks, chain);

  for (bool encrypt : {true, false}) {
    std::memcpy(crypt.ChainReg, iv.data(), 8);
    Bytes data = encrypt ? plain : expected;
    InPieces(crypt, data, encrypt);
    EXPECT_EQ(data, encrypt ? expected : plain) << (encrypt ? "EnCrypt" : "DeCrypt");
    EXPECT_EQ(Chain(crypt), Bytes(expected.end() - 8, expected.end()));
  }
}

// Two objects deciphering in turn on one thread: a path that keeps its own copy of the boxes
// must take each object's boxes, not the ones it copied last.
TEST_P(PathTest, ObjectsWithOtherKeysTakeTurns) {
  BlowfishCrypt other{console, clock};
  ASSERT_TRUE(other.Init("Another key"));
  Force(other);
  const Bytes plain = RandomBytes(8 * 64, 23);
  const Bytes iv_a = Chain(crypt);
  const Bytes iv_b = Chain(other);
  Bytes a = plain;
  Bytes b = plain;
  crypt.EnCrypt(a.data(), 128);
  other.EnCrypt(b.data(), 128);
  std::memcpy(crypt.ChainReg, iv_a.data(), 8);
  std::memcpy(other.ChainReg, iv_b.data(), 8);
  for (std::size_t half = 0; half < 2; ++half) {
    crypt.DeCrypt(a.data() + 256 * half, 64);
    other.DeCrypt(b.data() + 256 * half, 64);
  }
  EXPECT_EQ(a, plain);
  EXPECT_EQ(b, plain);
}

TEST_P(PathTest, CommittedVectorsInBothDirections) {
  if (settings::kStartHalf != 0xB7E15163) GTEST_SKIP() << "vectors hold for the default start half";
  const std::vector<testing::EngineVector> vectors =
      testing::LoadEngineVectors(QSH_TEST_VECTORS "/engine");
  for (const testing::EngineVector& v : vectors) {
    SCOPED_TRACE(testing::ToHex(v.key));
    BlowfishCrypt c{console, clock};
    ASSERT_TRUE(c.Init(std::string(v.key.begin(), v.key.end())));
    Force(c);
    std::uint8_t iv[8];
    std::memcpy(iv, v.iv.data(), 8);
    const auto words = static_cast<std::int16_t>(v.plain.size() / 4);
    c.SetIV(iv);
    c.ResetChain();
    Bytes data = v.plain;
    c.EnCrypt(data.data(), words);
    EXPECT_EQ(data, v.cipher);
    c.ResetChain();
    c.DeCrypt(data.data(), words);
    EXPECT_EQ(data, v.plain);
  }
  EXPECT_GE(vectors.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Here, PathTest, ::testing::ValuesIn(PathsHere()), [](const auto& info) {
  std::string name(RoundPathName(info.param));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

TEST(RoundPathTest, PortableFirstAndARunSettlesOnACandidate) {
  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt crypt{console, clock};
  ASSERT_TRUE(crypt.Init("Choice test key"));
  Bytes data = RandomBytes(container::kChunkBytes, 41);
  for (Direction d : {Direction::kEncipher, Direction::kDecipher}) {
    ASSERT_FALSE(AvailablePaths(d).empty());
    EXPECT_EQ(AvailablePaths(d).front(), RoundPath::kPortable);
    const auto candidates = CandidatePaths(d);
    EXPECT_EQ(candidates.front(), RoundPath::kPortable);
    for (RoundPath p : candidates) EXPECT_TRUE(Has(d, p));
    EXPECT_EQ(crypt.Passes().PathOf(d), RoundPath::kPortable);
    // A run's passes of a whole buffer: enough for the warm-up and every round of trials.
    const std::size_t passes = PathChoice::kWarmPasses +
                               (PathChoice::kRounds + PathChoice::kMoreRounds) * candidates.size();
    for (std::size_t i = 0; i < passes; ++i) {
      if (d == Direction::kEncipher) {
        crypt.EnCrypt(data.data(), container::kChunkWords);
      } else {
        crypt.DeCrypt(data.data(), container::kChunkWords);
      }
    }
    const PathChoice& choice = crypt.Passes().Choice(d);
    ASSERT_TRUE(choice.Settled());
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), crypt.Passes().PathOf(d)),
              candidates.end());
    EXPECT_EQ(choice.Selection().chosen, crypt.Passes().PathOf(d));
    if (candidates.size() > 1) {
      EXPECT_EQ(choice.Selection().candidates, candidates.size());
      EXPECT_EQ(choice.Selection().relative[0], timing::kScale);
      for (std::size_t c = 0; c < candidates.size(); ++c)
        EXPECT_GT(choice.Selection().relative[c], 0u);
    }
  }
}

TEST(RoundPathTest, AnUnavailablePathCannotBeForced) {
  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt crypt{console, clock};
  const auto unavailable = static_cast<RoundPath>(200);
  EXPECT_FALSE(crypt.Passes().ForcePath(Direction::kDecipher, unavailable));
  EXPECT_EQ(crypt.Passes().PathOf(Direction::kDecipher),
            crypt.Passes().Choice(Direction::kDecipher).Current());
}

// The trials on a scripted clock: each candidate's trial takes the ticks the script gives it.
struct TimingCase {
  const char* name;
  std::vector<std::vector<std::uint64_t>> rounds;  // [round][candidate]
  std::vector<std::uint32_t> relative;             // expected, in thousandths of candidate 0
  std::size_t chosen;
};

class PathTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(PathTimingTest, MedianAgainstThePortableTrialOfEachRound) {
  const TimingCase& c = GetParam();
  const std::size_t n = c.rounds[0].size();
  std::vector<std::uint64_t> times(c.rounds.size() * n);
  std::uint64_t clock = 1000;
  std::vector<std::size_t> order;
  timing::TimeRounds(
      std::span(times), c.rounds.size(), [&] { return clock; },
      [&](std::size_t k) {
        clock += c.rounds[order.size() / n][k];
        order.push_back(k);
      });
  // One trial of each in turn, the round's first candidate moving on by one each round.
  ASSERT_EQ(order.size(), times.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i], (i / n + i % n) % n) << "call " << i;
  }
  for (std::size_t t = 0; t < c.rounds.size(); ++t) {
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(times[t * n + k], c.rounds[t][k]);
  }
  std::vector<std::uint32_t> relative(n);
  timing::MedianRelative(times, c.rounds.size(), relative);
  EXPECT_EQ(relative, c.relative);
  EXPECT_EQ(timing::PickFastest(relative), c.chosen);
}

TEST(PathMarginTest, MoreRoundsOnlyNearTheMarginOrBetweenCloseCandidates) {
  using V = std::vector<std::uint32_t>;
  for (const auto& [relative, close] :
       std::vector<std::pair<V, bool>>{{{1000}, false},
                                       {{1000, 800}, false},
                                       {{1000, 949}, false},
                                       {{1000, 950}, true},
                                       {{1000, 989}, true},
                                       {{1000, 1009}, true},
                                       {{1000, 1010}, false},
                                       {{1000, 1200, 960}, true},
                                       {{1000, 1200, 900}, false}}) {
    EXPECT_EQ(timing::CloseToMargin(relative), close) << relative[1];
  }
  // Two candidates besides the portable one within 3 % of each other, wherever they lie.
  for (const auto& [relative, close] :
       std::vector<std::pair<V, bool>>{{{1000, 800}, false},
                                       {{1000, 800, 823}, true},
                                       {{1000, 824, 800}, false},
                                       {{1000, 1200, 800, 810}, true},
                                       {{1000, 700, 800, 810}, false},
                                       {{1000, 1100, 1120}, true}}) {
    EXPECT_EQ(timing::CloseRace(relative), close) << relative[1] << " " << relative[2];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, PathTimingTest,
    ::testing::Values(
        TimingCase{"TunedClearlyFaster", {{1000, 800}, {1010, 808}, {1000, 810}}, {1000, 800}, 1},
        TimingCase{"PortableFaster", {{800, 1000}, {805, 1010}, {800, 1000}}, {1000, 1250}, 0},
        // Interruptions in a minority of rounds, on either side, move only their own ratios.
        TimingCase{
            "InterruptedTunedTrial", {{1000, 9000}, {1000, 800}, {1000, 800}}, {1000, 800}, 1},
        TimingCase{"InterruptedPortableTrial",
                   {{1000, 1100}, {9000, 1100}, {1000, 1100}},
                   {1000, 1100},
                   0},
        // A slowdown that spans a round meets both of its trials.
        TimingCase{"SlowRound", {{3000, 2400}, {1000, 800}, {1000, 800}}, {1000, 800}, 1},
        // Faster by less than the margin: the portable path stays.
        TimingCase{"WithinMargin", {{1000, 995}, {1000, 992}, {1000, 998}}, {1000, 995}, 0},
        TimingCase{"JustBeyondMargin", {{1000, 989}}, {1000, 989}, 1},
        TimingCase{"FastestOfThree",
                   {{1000, 900, 700}, {1000, 900, 710}, {1000, 880, 690}},
                   {1000, 900, 700},
                   2},
        TimingCase{"AloneIsChosen", {{1000}, {1200}, {900}}, {1000}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qsh::cipher
