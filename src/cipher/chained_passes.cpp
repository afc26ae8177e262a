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

}  // namespace

struct ChainedPasses::DecipherJob {
  std::uint8_t* b;
  std::size_t blocks;
  std::size_t chunk_blocks;
  std::size_t chunks;
  const std::uint32_t* p;
  const Boxes* s;
  const rounds::PathRounds* path;
  bool timed;                             // a trial of the path: each chunk times its work
  std::uint32_t chain[kMaxJobChunks][2];  // the cipher block before each chunk
  std::uint64_t ticks[kMaxJobChunks];     // a trial's time of each chunk, on its own thread
};

struct ChainedPasses::EncipherJob {
  std::uint8_t* b;
  std::size_t blocks;
  const std::uint32_t* p;
  const Boxes* s;
  const rounds::PathRounds* path;
  bool timed;
  std::uint32_t l, r;  // the chain register, in and out
  std::uint64_t ticks;
};

void ChainedPasses::EncipherChunk(void* job, std::size_t, bool) {
  EncipherJob& j = *static_cast<EncipherJob*>(job);
  const std::uint64_t start = j.timed ? PathTicks() : 0;
  j.path->encipher(j.b, j.blocks, j.p, *j.s, j.l, j.r);
  if (j.timed) j.ticks = PathTicks() - start;
}

void ChainedPasses::DecipherChunk(void* job, std::size_t c, bool first) {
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

namespace {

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
    : decipher_job_(std::make_unique<DecipherJob>()),
      encipher_job_(std::make_unique<EncipherJob>()),
      p_(p),
      s_(s),
      lane_thread_wiped_(lane_thread_wiped),
      choice_{PathChoice(CandidatePaths(Direction::kEncipher)),
              PathChoice(CandidatePaths(Direction::kDecipher))} {}

ChainedPasses::~ChainedPasses() {
  Wipe();
}

void ChainedPasses::Wipe() {
  End();
  pool_.reset();
  beside_.reset();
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

void ChainedPasses::BeginEncipher(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]) {
  EncipherJob& job = *encipher_job_;
  job.b = b;
  job.blocks = blocks;
  job.p = p_;
  job.s = &s_;
  job.path = &rounds::Find(TakePath(Direction::kEncipher, blocks, job.timed));
  job.l = LoadLe32(chain);
  job.r = LoadLe32(chain + 4);
  open_ = Open::kEncipher;
  open_chain_ = chain;
  // A pass of the chain is one piece of work, which one lane thread does while the caller does
  // its own: the engine's pool is for deciphering, where all of its threads share each pass.
  if (beside_ == nullptr && EngineThreads() > 1 && ++encipher_passes_for_pool_ >= kPoolAtPass) {
    beside_ = std::make_unique<LanePool>(1, EndLaneThread, this);
  }
  if (beside_ != nullptr && beside_->Workers() > 0) {
    beside_->Open(EncipherChunk, &job, 1);
    open_pool_ = beside_.get();
  } else {
    EncipherChunk(&job, 0, true);
  }
}

void ChainedPasses::BeginDecipher(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]) {
  DecipherJob& job = *decipher_job_;
  job.timed = false;
  job.path = &rounds::Find(TakePath(Direction::kDecipher, blocks, job.timed));

  const std::size_t threads = ThreadsFor(blocks);
  // Starting and ending the threads costs 0.3 ms on an idle machine and some milliseconds on a
  // loaded one (a thread the system does not run at once delays the join), what they save in
  // two to twenty passes, so a file of up to fifteen buffers (660 KiB) starts none: the pool
  // starts at the sixteenth pass that would use it, the last of the choice's warm-up.
  if (threads > 1 && !pool_ && (threads_ > 0 || ++passes_for_pool_ >= kPoolAtPass)) {
    pool_ = std::make_unique<LanePool>(threads - 1, EndLaneThread, this);
  }
  const bool parallel = threads > 1 && pool_ && pool_->Workers() > 0;

  job.b = b;
  job.blocks = blocks;
  job.chunk_blocks = blocks;
  job.p = p_;
  job.s = &s_;
  job.chain[0][0] = LoadLe32(chain);
  job.chain[0][1] = LoadLe32(chain + 4);
  // The stream goes on from the pass's last cipher block, which the pass overwrites.
  std::copy_n(b + 8 * (blocks - 1), 8, next_chain_);
  open_ = Open::kDecipher;
  open_chain_ = chain;
  job.chunks = 1;
  if (!parallel) {
    DecipherChunk(&job, 0, true);
    return;
  }
  std::size_t chunk = threads_ > 0 ? (blocks + threads - 1) / threads : kChunkBlocks;
  chunk = std::max(chunk, (blocks + kMaxJobChunks - 1) / kMaxJobChunks);
  job.chunk_blocks = chunk;
  job.chunks = (blocks + chunk - 1) / chunk;
  for (std::size_t c = 1; c < job.chunks; ++c) {
    job.chain[c][0] = LoadLe32(b + 8 * (c * chunk - 1));
    job.chain[c][1] = LoadLe32(b + 8 * (c * chunk - 1) + 4);
  }
  pool_->Open(DecipherChunk, &job, job.chunks);
  open_pool_ = pool_.get();
}

void ChainedPasses::End() {
  if (open_ == Open::kNone) return;
  // The caller came here straight from its own work: when it gave the whole pass to one thread,
  // it waits for it as a matter of course.
  if (open_pool_ != nullptr) open_pool_->Join(open_ == Open::kEncipher);
  open_pool_ = nullptr;
  if (open_ == Open::kEncipher) {
    const EncipherJob& job = *encipher_job_;
    if (job.timed) RecordPath(Direction::kEncipher, job.ticks, job.blocks);
    StoreLe32(open_chain_, job.l);
    StoreLe32(open_chain_ + 4, job.r);
  } else {
    const DecipherJob& job = *decipher_job_;
    // A trial counts the work the threads did on the path, each chunk on its own thread, and
    // not the threads' waits for one another, which are the same on every path: timed whole, a
    // pass on threads varies by about as much as the paths differ, and a loaded machine misled
    // the choice more often.
    if (job.timed) {
      std::uint64_t work = 0;
      for (std::size_t c = 0; c < job.chunks; ++c) work += job.ticks[c];
      RecordPath(Direction::kDecipher, work, job.blocks);
    }
    std::copy_n(next_chain_, 8, open_chain_);
  }
  open_ = Open::kNone;
}

}  // namespace qsh::cipher
