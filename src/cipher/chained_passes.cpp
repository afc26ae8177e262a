#include "cipher/chained_passes.h"

#include <algorithm>
#include <span>

#include "cipher/blowfish_rounds.h"
#include "cipher/lane_pool.h"
#include "platform/secure_wipe.h"
#include "platform/worker_thread.h"

namespace qsh::cipher {
namespace {

using rounds::LoadLe32;
using rounds::StoreLe32;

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

ChainedPasses::ChainedPasses(const std::uint32_t* p, const Boxes& s, void (*lane_thread_wiped)())
    : p_(p),
      s_(s),
      lane_thread_wiped_(lane_thread_wiped),
      choice_{PathChoice(CandidatePaths(Direction::kEncipher)),
              PathChoice(CandidatePaths(Direction::kDecipher))} {}

ChainedPasses::~ChainedPasses() {
  Wipe();
}

void ChainedPasses::Wipe() {
  pool_.reset();
  WipeThreadCopies();
}

void ChainedPasses::EndLaneThread(void* passes) {
  WipeThreadCopies();
  const auto* self = static_cast<const ChainedPasses*>(passes);
  if (self->lane_thread_wiped_ != nullptr) self->lane_thread_wiped_();
}

bool ChainedPasses::ForcePath(Direction direction, RoundPath path) {
  const std::span<const RoundPath> paths = AvailablePaths(direction);
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) return false;
  forced_[Index(direction)] = path;
  return true;
}

RoundPath ChainedPasses::PathOf(Direction direction) const {
  const std::optional<RoundPath>& forced = forced_[Index(direction)];
  return forced ? *forced : choice_[Index(direction)].Current();
}

const PathChoice& ChainedPasses::Choice(Direction direction) const {
  return choice_[Index(direction)];
}

RoundPath ChainedPasses::TakePath(Direction direction, std::size_t blocks, bool& timed) {
  const std::optional<RoundPath>& forced = forced_[Index(direction)];
  timed = false;
  return forced ? *forced : choice_[Index(direction)].Next(blocks, timed);
}

void ChainedPasses::RecordPath(Direction direction, std::uint64_t ticks, std::size_t blocks) {
  choice_[Index(direction)].Record(ticks, blocks);
}

std::size_t ChainedPasses::ThreadsFor(std::size_t blocks) const {
  if (threads_ > 0) return std::min(threads_, LanePool::kMaxWorkers + 1);
  return blocks >= 3 * kChunkBlocks ? EngineThreads() : 1;
}

void ChainedPasses::Encipher(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]) {
  std::uint32_t l = LoadLe32(chain);
  std::uint32_t r = LoadLe32(chain + 4);
  bool timed = false;
  const rounds::PathRounds& path = rounds::Find(TakePath(Direction::kEncipher, blocks, timed));
  const std::uint64_t start = timed ? PathTicks() : 0;
  path.encipher(b, blocks, p_, s_, l, r);
  if (timed) RecordPath(Direction::kEncipher, PathTicks() - start, blocks);
  StoreLe32(chain, l);
  StoreLe32(chain + 4, r);
}

void ChainedPasses::Decipher(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]) {
  bool timed = false;
  const rounds::PathRounds& path = rounds::Find(TakePath(Direction::kDecipher, blocks, timed));

  const std::size_t threads = ThreadsFor(blocks);
  // Starting and ending the threads costs 0.3 ms on an idle machine and some milliseconds on a
  // loaded one (a thread the system does not run at once delays the join), what they save in
  // two to twenty passes, so a file of up to fifteen buffers (660 KiB) starts none: the pool
  // starts at the sixteenth pass that would use it, the last of the choice's warm-up.
  if (threads > 1 && !pool_ && (threads_ > 0 || ++passes_for_pool_ >= kPoolAtPass)) {
    pool_ = std::make_unique<LanePool>(threads - 1, EndLaneThread, this);
  }
  const bool parallel = threads > 1 && pool_ && pool_->Workers() > 0;

  DecipherJob job;
  job.b = b;
  job.blocks = blocks;
  job.chunk_blocks = blocks;
  job.p = p_;
  job.s = &s_;
  job.path = &path;
  job.timed = timed;
  job.chain[0][0] = LoadLe32(chain);
  job.chain[0][1] = LoadLe32(chain + 4);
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
  StoreLe32(chain, last_l);
  StoreLe32(chain + 4, last_r);
}

}  // namespace qsh::cipher
