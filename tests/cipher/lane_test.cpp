// Deciphering on the lane threads, the pool under them, the choice of path on a run's own
// passes, and the wipe of every copy of the key as an object ends. Needs no reference model:
// every path and thread count must give the portable path's bytes on one thread, so these run in
// every build, Windows too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "bytes.h"
#include "cipher/blowfish_crypt.h"
#include "cipher/blowfish_rounds.h"
#include "cipher/chained_passes.h"
#include "cipher/lane_pool.h"
#include "cipher/path_timing.h"
#include "cipher/round_path.h"
#include "fakes.h"

namespace qsh::cipher {
namespace {

using testing::Bytes;
using testing::CapturingConsole;
using testing::Chain;
using testing::FixedClock;
using testing::RandomBytes;

// Deciphering on lane threads gives the bytes and the chain of the portable path on the calling
// thread alone, for every path, every number of threads and block counts around every cut:
// fewer blocks than threads, odd counts, a chunk's edge, a whole buffer and more.
TEST(LaneTest, EveryPathAndThreadCountGivesTheBytesOfThePortablePathOnOneThread) {
  CapturingConsole console;
  FixedClock clock;
  const std::size_t counts[] = {1,   2,   3,   4,   5,   6,   7,   9,    11,   16,   41,
                                159, 160, 161, 319, 320, 321, 999, 5631, 5632, 16383};
  const std::size_t threads[] = {1, 2, 3, 4, 5, 7, 8, 16};
  for (RoundPath path : AvailablePaths(Direction::kDecipher)) {
    BlowfishCrypt one{console, clock};
    BlowfishCrypt many{console, clock};
    ASSERT_TRUE(one.Init("Lane test key"));
    ASSERT_TRUE(many.Init("Lane test key"));
    ASSERT_TRUE(one.Passes().ForcePath(Direction::kDecipher, RoundPath::kPortable));
    ASSERT_TRUE(many.Passes().ForcePath(Direction::kDecipher, path));
    one.Passes().SetThreads(1);
    for (std::size_t n : threads) {
      many.Passes().SetThreads(n);
      for (std::size_t blocks : counts) {
        SCOPED_TRACE(std::string(RoundPathName(path)) + ", " + std::to_string(n) + " threads, " +
                     std::to_string(blocks) + " blocks");
        const Bytes cipher = RandomBytes(8 * blocks, static_cast<std::uint32_t>(blocks + n));
        const Bytes iv = RandomBytes(8, static_cast<std::uint32_t>(blocks));
        // An odd word count rounds up to the whole last block.
        const auto words = static_cast<std::int16_t>(blocks % 2 ? 2 * blocks - 1 : 2 * blocks);
        Bytes expected = cipher;
        std::memcpy(one.ChainReg, iv.data(), 8);
        one.DeCrypt(expected.data(), words);
        Bytes got = cipher;
        std::memcpy(many.ChainReg, iv.data(), 8);
        many.DeCrypt(got.data(), words);
        ASSERT_EQ(got, expected);
        ASSERT_EQ(Chain(many), Chain(one));
        ASSERT_EQ(Chain(many), Bytes(cipher.end() - 8, cipher.end()));
      }
    }
  }
}

// The engine's own rule over a run's passes: the first large pass alone, the threads from the
// second on, chunks taken as they come, and a last pass of any size; one stream throughout.
TEST(LaneTest, ARunOfPassesOnTheEnginesThreadsIsOneStream) {
  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt crypt{console, clock};
  ASSERT_TRUE(crypt.Init("Lane run key"));
  // Whole buffers enough for the warm-up and every round of trials, then passes of every kind.
  std::vector<std::size_t> passes(
      PathChoice::kWarmPasses + (PathChoice::kRounds + PathChoice::kMoreRounds) *
                                    CandidatePaths(Direction::kDecipher).size(),
      5632);
  passes.insert(passes.begin() + 3, {479, 480, 481, 1, 2049, 7, 160});
  passes.insert(passes.end(), {319, 320, 5632, 321, 1, 5632, 479, 480, 481, 7, 160});
  std::size_t blocks = 0;
  for (std::size_t n : passes) blocks += n;
  const Bytes plain = RandomBytes(8 * blocks, 53);
  const Bytes iv = Chain(crypt);
  Bytes data = plain;
  for (std::size_t at = 0; at < blocks; at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, blocks - at);
    crypt.EnCrypt(data.data() + 8 * at, static_cast<std::int16_t>(2 * n));
  }
  const Bytes cipher = data;
  std::memcpy(crypt.ChainReg, iv.data(), 8);
  std::size_t at = 0;
  for (std::size_t n : passes) {
    crypt.DeCrypt(data.data() + 8 * at, static_cast<std::int16_t>(2 * n - (n % 2)));
    at += n;
  }
  EXPECT_EQ(data, plain);
  EXPECT_EQ(Chain(crypt), Bytes(cipher.end() - 8, cipher.end()));
  EXPECT_TRUE(crypt.Passes().Choice(Direction::kDecipher).Settled());
}

// The pool: every chunk once, on several threads, each thread's first of the pass so flagged;
// workers that take no signal; and the end hook on every worker as the pool ends.
TEST(LanePoolTest, EveryChunkOnceOnThreadsThatTakeNoSignalAndEachEndsWithItsHook) {
  struct Job {
    std::mutex mutex;
    std::vector<int> taken;
    std::set<std::thread::id> threads;
    std::thread::id caller = std::this_thread::get_id();
    bool first_flagged = true;  // each thread's first chunk of the pass
    bool signals_blocked = true;
  };
  std::atomic<int> ended{0};
  {
    LanePool pool(
        3, [](void* count) { static_cast<std::atomic<int>*>(count)->fetch_add(1); }, &ended);
    ASSERT_EQ(pool.Workers(), 3u);
    for (std::size_t chunks : {1u, 2u, 4u, 5u, 200u}) {
      Job job;
      job.taken.assign(chunks, 0);
      pool.Run(
          [](void* p, std::size_t c, bool first) {
            Job& j = *static_cast<Job*>(p);
            // Long enough that the other threads take part.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (std::chrono::steady_clock::now() < until) {
            }
            std::lock_guard lock(j.mutex);
            ++j.taken[c];
            if (j.threads.insert(std::this_thread::get_id()).second && !first) {
              j.first_flagged = false;
            }
#ifndef _WIN32
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            if (std::this_thread::get_id() != j.caller && sigismember(&mask, SIGINT) != 1) {
              j.signals_blocked = false;
            }
#endif
          },
          &job, chunks);
      EXPECT_EQ(job.taken, std::vector<int>(chunks, 1)) << chunks << " chunks";
      EXPECT_TRUE(job.first_flagged) << chunks << " chunks";
      EXPECT_TRUE(job.signals_blocked);
      if (chunks == 200) {
        EXPECT_GT(job.threads.size(), 1u);
      }
    }
    EXPECT_EQ(ended.load(), 0);
  }
  EXPECT_EQ(ended.load(), 3);
}

// Passes that wait long for a worker make the workers sleep between passes, and after a while
// spin again; every pass still runs each chunk once, whichever way the workers wait.
TEST(LanePoolTest, EveryChunkOnceWhileTheWorkersSleepBetweenPassesAndAfter) {
  struct Job {
    std::vector<std::atomic<int>> taken;
    std::chrono::microseconds slow{0};  // how long a worker's chunk takes
    std::atomic<bool> worker_in{false};
    std::thread::id caller = std::this_thread::get_id();
    explicit Job(std::size_t chunks) : taken(chunks) {}
  };
  LanePool pool(
      3, [](void*) {}, nullptr);
  ASSERT_EQ(pool.Workers(), 3u);
  // Slow passes first, where the caller waits long for a chunk a worker holds (the caller's
  // own chunks wait until a worker has one); then more quick passes than the workers sleep for.
  for (int pass = 0; pass < 400; ++pass) {
    Job job(8);
    if (pass < 8) job.slow = std::chrono::milliseconds(2);
    pool.Run(
        [](void* p, std::size_t c, bool) {
          Job& j = *static_cast<Job*>(p);
          const auto until = std::chrono::steady_clock::now() + j.slow;
          if (std::this_thread::get_id() != j.caller) {
            j.worker_in = true;
            while (std::chrono::steady_clock::now() < until) {
            }
          } else if (j.slow.count() > 0) {
            while (!j.worker_in &&
                   std::chrono::steady_clock::now() < until + std::chrono::seconds(1)) {
            }
          }
          j.taken[c].fetch_add(1);
        },
        &job, job.taken.size());
    for (std::size_t c = 0; c < job.taken.size(); ++c) {
      ASSERT_EQ(job.taken[c].load(), 1) << "pass " << pass << " chunk " << c;
    }
    if (pass == 7) {
      EXPECT_FALSE(pool.WorkersSpin()) << "after the slow passes";
    }
  }
  EXPECT_TRUE(pool.WorkersSpin());
}

// The first n paths of a scripted run's candidates, the portable one first. The times are
// scripted, so the paths need not run here.
std::span<const RoundPath> ScriptedCandidates(std::size_t n) {
  static constexpr RoundPath kPaths[] = {RoundPath::kPortable, RoundPath::kX86Bmi,
                                         RoundPath::kX86Rorx};
  return std::span<const RoundPath>(kPaths).first(n);
}

// The choice on a run's passes, with scripted times: small passes and the warm-up are untimed
// and portable, then one timed pass per candidate per round in the turning order, a time per
// block whatever the pass's size, the fastest kept after; more rounds near the margin and
// between close candidates.
struct RunChoiceCase {
  const char* name;
  std::vector<std::uint64_t> per_block;  // ticks per block of each candidate, every round
  std::size_t rounds;                    // expected
  std::size_t chosen;                    // index among the candidates
};

class PathChoiceTest : public ::testing::TestWithParam<RunChoiceCase> {};

TEST_P(PathChoiceTest, TimesTheRunsOwnPassesInTurnAndKeepsTheFastest) {
  const RunChoiceCase& c = GetParam();
  const std::span<const RoundPath> candidates = ScriptedCandidates(c.per_block.size());
  PathChoice choice(candidates);
  bool timed = true;
  EXPECT_EQ(choice.Next(PathChoice::kLargeBlocks - 1, timed), RoundPath::kPortable);
  EXPECT_FALSE(timed);
  for (std::size_t i = 0; i < PathChoice::kWarmPasses; ++i) {
    EXPECT_EQ(choice.Next(5632, timed), RoundPath::kPortable);
    EXPECT_FALSE(timed) << "warm-up pass " << i;
  }
  const std::size_t n = candidates.size();
  std::size_t trials = 0;
  while (!choice.Settled()) {
    ASSERT_LT(trials, (PathChoice::kRounds + PathChoice::kMoreRounds) * n);
    // A small pass between trials is neither timed nor counted.
    choice.Next(100, timed);
    ASSERT_FALSE(timed);
    const std::size_t blocks = trials % 2 ? 5632 : 2048;
    const RoundPath path = choice.Next(blocks, timed);
    ASSERT_TRUE(timed);
    const std::size_t k = timing::TrialCandidate(trials, n);
    ASSERT_EQ(path, candidates[k]) << "trial " << trials;
    ASSERT_EQ(choice.Current(), path);
    choice.Record(c.per_block[k] * blocks, blocks);
    ++trials;
  }
  EXPECT_EQ(trials, c.rounds * n);
  EXPECT_EQ(choice.Selection().rounds, c.rounds);
  EXPECT_EQ(choice.Current(), candidates[c.chosen]);
  EXPECT_EQ(choice.Next(5632, timed), candidates[c.chosen]);
  EXPECT_FALSE(timed);
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, PathChoiceTest,
    ::testing::Values(RunChoiceCase{"OneCandidateTimesNothing", {100}, 0, 0},
                      RunChoiceCase{"ClearlyFaster", {100, 80}, PathChoice::kRounds, 1},
                      RunChoiceCase{"PortableFaster", {100, 120, 130}, PathChoice::kRounds, 0},
                      RunChoiceCase{"FastestOfThree", {100, 90, 70}, PathChoice::kRounds, 2},
                      RunChoiceCase{"NearTheMarginTakesMoreRounds",
                                    {1000, 960},
                                    PathChoice::kRounds + PathChoice::kMoreRounds,
                                    1},
                      RunChoiceCase{"CloseCandidatesTakeMoreRounds",
                                    {1000, 800, 790},
                                    PathChoice::kRounds + PathChoice::kMoreRounds,
                                    2},
                      RunChoiceCase{"WithinTheMarginPortableStays",
                                    {1000, 995},
                                    PathChoice::kRounds + PathChoice::kMoreRounds,
                                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// After the first choice, a round of re-trials every kRecheckEvery large passes, and the choice
// made again on the latest kRounds rounds: the run follows paths that trade places, once the
// new order holds in most of those rounds, and keeps its choice while the order holds.
struct RecheckCase {
  const char* name;
  std::vector<std::uint64_t> before;  // ticks per block of each candidate, first choice
  std::vector<std::uint64_t> after;   // the same in the re-trials
  std::size_t chosen_first;
  std::size_t chosen_after;
  std::size_t rounds_to_change;  // re-trial rounds until chosen_after; 0: never changes
};

class PathRecheckTest : public ::testing::TestWithParam<RecheckCase> {};

TEST_P(PathRecheckTest, RoundsOfTrialsAtIntervalsFollowTheLatestOrder) {
  const RecheckCase& c = GetParam();
  const std::span<const RoundPath> candidates = ScriptedCandidates(c.before.size());
  const std::size_t n = candidates.size();
  PathChoice choice(candidates);
  bool timed = false;
  std::size_t trials = 0;
  while (!choice.Settled()) {
    const RoundPath path = choice.Next(5632, timed);
    if (!timed) continue;
    const std::size_t k = timing::TrialCandidate(trials++, n);
    ASSERT_EQ(path, candidates[k]);
    choice.Record(c.before[k] * 5632, 5632);
  }
  ASSERT_EQ(choice.Current(), candidates[c.chosen_first]);
  const std::size_t rounds = c.rounds_to_change > 0 ? c.rounds_to_change : PathChoice::kRounds;
  for (std::size_t round = 1; round <= rounds; ++round) {
    // Until the change, the passes between the rounds take the first choice.
    for (std::size_t i = 0; i < PathChoice::kRecheckEvery; ++i) {
      // Small passes between neither count nor are timed.
      choice.Next(100, timed);
      ASSERT_FALSE(timed);
      ASSERT_EQ(choice.Next(5632, timed), candidates[c.chosen_first])
          << "round " << round << " pass " << i;
      ASSERT_FALSE(timed) << "round " << round << " pass " << i;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const RoundPath path = choice.Next(2048, timed);
      ASSERT_TRUE(timed) << "round " << round;
      const std::size_t k = timing::TrialCandidate(trials++, n);
      ASSERT_EQ(path, candidates[k]) << "round " << round;
      choice.Record(c.after[k] * 2048, 2048);
    }
    const bool changed = c.rounds_to_change > 0 && round >= c.rounds_to_change;
    EXPECT_EQ(choice.Current(), candidates[changed ? c.chosen_after : c.chosen_first])
        << "after round " << round;
    EXPECT_EQ(choice.Selection().rechecks, round);
    if (changed) break;
  }
}

// With the latest kRounds = 11 rounds deciding, a new order takes over in the sixth round that
// shows it; a single round of noise, or one that keeps the order, changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Scripted, PathRecheckTest,
    ::testing::Values(RecheckCase{"OrderHolds", {100, 80}, {100, 82}, 1, 1, 0},
                      RecheckCase{"CandidateBecomesSlower", {100, 80}, {100, 120}, 1, 0, 6},
                      RecheckCase{"NoisyStartCorrected", {100, 120, 130}, {100, 90, 70}, 0, 2, 6},
                      RecheckCase{
                          "AnotherCandidateOvertakes", {100, 80, 90}, {100, 85, 70}, 1, 2, 6}),
    [](const auto& info) { return std::string(info.param.name); });

bool IsZero(std::span<const std::uint32_t> words) {
  return std::all_of(words.begin(), words.end(), [](std::uint32_t w) { return w == 0; });
}

bool IsZero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// The copies of the boxes in the calling thread's storage, of every path that keeps one here.
std::vector<std::span<std::uint32_t>> ThreadCopies() {
  std::vector<std::span<std::uint32_t>> copies;
  for (const rounds::PathRounds& r : rounds::AllPaths()) {
    if (r.copy != nullptr && r.supported()) copies.push_back(r.copy());
  }
  return copies;
}

// Wipe and the destructor alike clear the subkeys, the boxes and the calling thread's copies of
// them, whichever path made the copies. The object lives in storage the test keeps, so that its
// fields can be read once it is destroyed.
TEST(WipeTest, WipeAndTheDestructorEachClearTheKeyAndTheCallersCopies) {
  CapturingConsole console;
  FixedClock clock;
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destructor" : "Wipe");
    alignas(BlowfishCrypt) std::byte storage[sizeof(BlowfishCrypt)];
    auto* crypt = new (storage) BlowfishCrypt(console, clock);
    ASSERT_TRUE(crypt->Init("Wipe test key"));
    // Decipher once on every path, so that each copy holds this object's boxes.
    Bytes data = RandomBytes(8 * 40, 31);
    for (RoundPath path : AvailablePaths(Direction::kDecipher)) {
      ASSERT_TRUE(crypt->Passes().ForcePath(Direction::kDecipher, path));
      crypt->DeCrypt(data.data(), 80);
    }
    for (std::span<std::uint32_t> copy : ThreadCopies()) {
      ASSERT_EQ(copy.size_bytes(), sizeof crypt->S);
      EXPECT_EQ(std::memcmp(copy.data(), crypt->S, sizeof crypt->S), 0) << "copy holds the boxes";
    }
    const std::span<const std::byte> p(reinterpret_cast<const std::byte*>(crypt->P),
                                       sizeof crypt->P);
    const std::span<const std::byte> s(reinterpret_cast<const std::byte*>(crypt->S),
                                       sizeof crypt->S);
    ASSERT_FALSE(IsZero(p));
    ASSERT_FALSE(IsZero(s));

    if (destroy) {
      crypt->~BlowfishCrypt();
    } else {
      crypt->Wipe();
    }
    EXPECT_TRUE(IsZero(p));
    EXPECT_TRUE(IsZero(s));
    for (std::span<std::uint32_t> copy : ThreadCopies()) EXPECT_TRUE(IsZero(copy));
    if (!destroy) crypt->~BlowfishCrypt();
  }
}

// What each lane thread saw of its own copies as it ended, after the engine's wipe.
std::atomic<int> g_lane_threads_ended{0};
std::atomic<int> g_lane_copies_left{0};

void CheckLaneThreadCopies() {
  for (std::span<std::uint32_t> copy : ThreadCopies()) {
    if (!IsZero(copy)) g_lane_copies_left.fetch_add(1);
  }
  g_lane_threads_ended.fetch_add(1);
}

// Each lane thread holds a copy of the boxes from its first chunk on and clears it as it ends,
// which Wipe and the destructor wait for: after either, no thread holds one.
TEST(WipeTest, WipeAndTheDestructorEachEndTheLaneThreadsWithTheirCopiesCleared) {
  const auto copies = std::find_if(
      rounds::AllPaths().begin(), rounds::AllPaths().end(), [](const rounds::PathRounds& r) {
        return r.copy != nullptr && r.supported() && r.decipher != nullptr;
      });
  if (copies == rounds::AllPaths().end()) GTEST_SKIP() << "no path keeps a copy per thread here";
  std::uint32_t p[18];
  Boxes s;
  const Bytes key = RandomBytes(sizeof p + sizeof s, 61);
  std::memcpy(p, key.data(), sizeof p);
  std::memcpy(s, key.data() + sizeof p, sizeof s);
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destructor" : "Wipe");
    g_lane_threads_ended = 0;
    g_lane_copies_left = 0;
    std::optional<ChainedPasses> passes;
    passes.emplace(p, s, CheckLaneThreadCopies);
    ASSERT_TRUE(passes->ForcePath(Direction::kDecipher, copies->path));
    passes->SetThreads(4);
    // Passes enough that every lane thread takes chunks of them.
    Bytes data = RandomBytes(8 * 5632, 67);
    std::uint8_t chain[8] = {};
    for (int pass = 0; pass < 20; ++pass) passes->Decipher(data.data(), 5632, chain);
    EXPECT_EQ(g_lane_threads_ended.load(), 0) << "the threads outlive the passes";

    if (destroy) {
      passes.reset();
    } else {
      passes->Wipe();
    }
    EXPECT_EQ(g_lane_threads_ended.load(), 3);
    EXPECT_EQ(g_lane_copies_left.load(), 0);
    for (std::span<std::uint32_t> copy : ThreadCopies()) EXPECT_TRUE(IsZero(copy));
  }
}

}  // namespace
}  // namespace qsh::cipher
