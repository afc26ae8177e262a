#include "cipher/blowfish_crypt.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "cipher/blowfish_rounds.h"
#include "cipher/lane_pool.h"
#include "cipher/pi_table.h"
#include "platform/secure_wipe.h"
#include "platform/worker_thread.h"
#include "qsh_settings.h"

namespace qsh::cipher {
namespace {

using rounds::Boxes;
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

std::size_t Index(Direction direction) {
  return direction == Direction::kEncipher ? 0 : 1;
}

// Deciphering across threads: a pass is cut into chunks that the calling thread and the lane
// threads take in turn, each deciphering its own range of blocks in place, chained to the cipher
// block before the range, which the caller copies before any chunk runs (the chunk before
// overwrites it).
constexpr std::size_t kMaxThreads = 8;
// Whole groups of the lanes, a few microseconds of work: small enough that the threads finish
// close together and a thread the system stops holds up little, large enough that taking a
// chunk costs nothing beside it.
constexpr std::size_t kChunkBlocks = 32 * rounds::kLanes;
constexpr std::size_t kMaxJobChunks = 128;
constexpr std::size_t kPoolAtPass = 16;
static_assert(kPoolAtPass <= PathChoice::kWarmPasses, "the trials take passes on the threads");

// The threads the engine deciphers on where it may: one per processor this process may use, up
// to kMaxThreads; none besides the caller's with fewer than three, where a second thread gains
// little and, when another program shares those processors, loses more: the pass waits for a
// thread the system stopped in its chunk (measured with `taskset -c 0,1` on a loaded machine).
std::size_t EngineThreads() {
  static const std::size_t kThreads = [] {
    const std::size_t usable = platform::UsableProcessors();
    return usable < 3 ? 1 : std::min(usable, kMaxThreads);
  }();
  return kThreads;
}

struct DecipherJob {
  std::uint8_t* b;
  std::size_t blocks;
  std::size_t chunk_blocks;
  const std::uint32_t* p;
  const Boxes* s;
  const rounds::PathRounds* path;
  bool timed;                             // a trial of the path: each chunk times its work
  std::uint32_t chain[kMaxJobChunks][2];  // the cipher block before each chunk
  std::uint64_t ticks[kMaxJobChunks];     // a trial's time of each chunk, on its own thread
};

void DecipherChunk(void* job, std::size_t c, bool first) {
  DecipherJob& j = *static_cast<DecipherJob*>(job);
  const std::uint64_t start = j.timed ? PathTicks() : 0;
  // Each thread's own copy of the boxes, where the path has one; a lane thread's is wiped as
  // the thread ends (WipeThreadCopies), the caller's by Wipe.
  if (first && j.path->load_copy != nullptr) j.path->load_copy(*j.s);
  const std::size_t from = c * j.chunk_blocks;
  const std::size_t to = std::min(from + j.chunk_blocks, j.blocks);
  // On threads, the chunk's lines are in the cache of the thread that read the buffer: asked
  // for at once, and for writing, they arrive together rather than one by one as the lanes
  // reach them (3 to 5 % of a whole-file D on an AMD EPYC, Zen 3).
  if (j.chunk_blocks < j.blocks) {
    for (std::size_t at = 8 * from; at < 8 * to; at += 64) __builtin_prefetch(j.b + at, 1);
  }
  std::uint32_t l = j.chain[c][0];
  std::uint32_t r = j.chain[c][1];
  j.path->decipher(j.b + 8 * from, to - from, j.p, *j.s, l, r);
  if (j.timed) j.ticks[c] = PathTicks() - start;
}

// Clears every path's copy of the boxes in the calling thread.
void WipeThreadCopies() {
  for (const rounds::PathRounds& r : rounds::AllPaths()) {
    if (r.copy == nullptr) continue;
    const std::span<std::uint32_t> copy = r.copy();
    platform::SecureWipe(copy.data(), copy.size_bytes());
  }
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

bool BlowfishCrypt::ForcePath(Direction direction, RoundPath path) {
  const std::span<const RoundPath> paths = AvailablePaths(direction);
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) return false;
  forced_[Index(direction)] = path;
  return true;
}

RoundPath BlowfishCrypt::PathOf(Direction direction) const {
  const std::optional<RoundPath>& forced = forced_[Index(direction)];
  return forced ? *forced : choice_[Index(direction)].Current();
}

const PathChoice& BlowfishCrypt::Choice(Direction direction) const {
  return choice_[Index(direction)];
}

RoundPath BlowfishCrypt::TakePath(Direction direction, std::size_t blocks, bool& timed) {
  const std::optional<RoundPath>& forced = forced_[Index(direction)];
  timed = false;
  return forced ? *forced : choice_[Index(direction)].Next(blocks, timed);
}

void BlowfishCrypt::RecordPath(Direction direction, std::uint64_t ticks, std::size_t blocks) {
  choice_[Index(direction)].Record(ticks, blocks);
}

std::size_t BlowfishCrypt::ThreadsFor(std::size_t blocks) const {
  if (threads_ > 0) return std::min(threads_, LanePool::kMaxWorkers + 1);
  return blocks >= 3 * kChunkBlocks ? EngineThreads() : 1;
}

BlowfishCrypt::~BlowfishCrypt() {
  pool_.reset();
}

void BlowfishCrypt::Wipe() {
  pool_.reset();
  platform::SecureWipe(P, sizeof P);
  platform::SecureWipe(S, sizeof S);
  WipeThreadCopies();
}

void BlowfishCrypt::EnCrypt(void* data, std::int16_t count) {
  auto* b = static_cast<std::uint8_t*>(data);
  const std::size_t blocks = BlocksOf(count);
  if (!CBCInEffect()) {
    EachAlone<rounds::Encipher>(b, blocks, P, S);
    return;
  }
  if (blocks == 0) return;
  std::uint32_t l = LoadLe32(ChainReg);
  std::uint32_t r = LoadLe32(ChainReg + 4);
  bool timed = false;
  const rounds::PathRounds& path = rounds::Find(TakePath(Direction::kEncipher, blocks, timed));
  const std::uint64_t start = timed ? PathTicks() : 0;
  path.encipher(b, blocks, P, S, l, r);
  if (timed) RecordPath(Direction::kEncipher, PathTicks() - start, blocks);
  StoreLe32(ChainReg, l);
  StoreLe32(ChainReg + 4, r);
}

void BlowfishCrypt::DeCrypt(void* data, std::int16_t count) {
  auto* b = static_cast<std::uint8_t*>(data);
  const std::size_t blocks = BlocksOf(count);
  if (!CBCInEffect()) {
    EachAlone<rounds::Decipher>(b, blocks, P, S);
    return;
  }
  if (blocks == 0) return;
  bool timed = false;
  const rounds::PathRounds& path = rounds::Find(TakePath(Direction::kDecipher, blocks, timed));

  const std::size_t threads = ThreadsFor(blocks);
  // Starting and ending the threads costs 0.3 ms on an idle machine and some milliseconds on a
  // loaded one (a thread the system does not run at once delays the join), what they save in
  // two to twenty passes, so a file of up to fifteen buffers (660 KiB) starts none: the pool
  // starts at the sixteenth pass that would use it, the last of the choice's warm-up.
  if (threads > 1 && !pool_ && (threads_ > 0 || ++passes_for_pool_ >= kPoolAtPass)) {
    pool_ = std::make_unique<LanePool>(threads - 1, WipeThreadCopies);
  }
  const bool parallel = threads > 1 && pool_ && pool_->Workers() > 0;

  DecipherJob job;
  job.b = b;
  job.blocks = blocks;
  job.chunk_blocks = blocks;
  job.p = P;
  job.s = &S;
  job.path = &path;
  job.timed = timed;
  job.chain[0][0] = LoadLe32(ChainReg);
  job.chain[0][1] = LoadLe32(ChainReg + 4);
  // The stream goes on from the pass's last cipher block, which the pass overwrites.
  const std::uint32_t last_l = LoadLe32(b + 8 * (blocks - 1));
  const std::uint32_t last_r = LoadLe32(b + 8 * (blocks - 1) + 4);
  std::size_t chunks = 1;
  if (!parallel) {
    DecipherChunk(&job, 0, true);
  } else {
    std::size_t chunk = threads_ > 0 ? (blocks + threads - 1) / threads : kChunkBlocks;
    chunk = std::max(chunk, (blocks + kMaxJobChunks - 1) / kMaxJobChunks);
    job.chunk_blocks = chunk;
    chunks = (blocks + chunk - 1) / chunk;
    for (std::size_t c = 1; c < chunks; ++c) {
      job.chain[c][0] = LoadLe32(b + 8 * (c * chunk - 1));
      job.chain[c][1] = LoadLe32(b + 8 * (c * chunk - 1) + 4);
    }
    pool_->Run(DecipherChunk, &job, chunks);
  }
  // A trial counts the work the threads did on the path, each chunk on its own thread, and not
  // the threads' waits for one another, which are the same on every path: timed whole, a pass
  // on threads varies by about as much as the paths differ, and a loaded machine misled the
  // choice more often.
  if (timed) {
    std::uint64_t work = 0;
    for (std::size_t c = 0; c < chunks; ++c) work += job.ticks[c];
    RecordPath(Direction::kDecipher, work, blocks);
  }
  StoreLe32(ChainReg, last_l);
  StoreLe32(ChainReg + 4, last_r);
}

}  // namespace qsh::cipher
