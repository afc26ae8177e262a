// The chained passes of one cipher object: which path each direction takes (chosen on the
// object's own passes, or forced), the lane threads that decipher beside the caller, the job of
// each pass, and every copy of the key material those make. Internal to src/cipher (and its tests
// and benchmarks).
//
// The threads' contract
//
// Threads. A pass is begun and ended on the thread that calls, which waits for every chunk
// before End returns: between Begin and End that thread may do work of its own (the run reads
// and writes its files), but nothing runs on a lane thread between two passes except its wait
// for the next one. A chained decipher pass large enough to pay (ThreadsFor) runs on the lane
// threads of the engine's pool, the caller taking what chunks are left when it comes to End.
// They start together: at the sixteenth pass that would use them (so a file of up to fifteen
// buffers never starts them), or at the first such pass once SetThreads has named a count.
// An encipher pass, one chain that no two threads can share, runs whole on the one thread of
// a second pool, started at the sixteenth encipher pass where the engine would decipher on
// threads. Fewer threads start when the system gives no more, and none in a build without
// threads (lane_pool_single.cpp); a pass that no thread takes runs whole in Begin. The threads
// end, joined before the call returns, at Wipe and at destruction (each ending an open pass
// first). They start with every signal blocked, so that breaks and requests to end reach the
// main thread alone. They make no call into the run time, the console, the files or the
// process: a lane thread takes chunks, reads the processor's counter or the steady clock, and
// waits on the pool's own lock and condition; it reads the subkeys, the boxes and the pass job,
// and writes only the blocks of its chunks, the chain register and times in the job, its own
// copy of the boxes and the pool's counters.
//
// Key material, and who holds which copy:
// - The subkeys and the boxes themselves are the object's P and S, bound here at construction.
//   Every thread reads them in place and no pass writes them; the object loads them (Build) and
//   wipes them (BlowfishCrypt::Wipe, and its destructor).
// - A path whose decipher lanes read the boxes from a copy in thread storage (PathRounds::copy)
//   gives each thread its own: loaded from S before that thread's first chunk of every pass (so
//   objects may take turns on one thread), and kept between passes. A lane thread wipes its
//   copy as it ends; the caller's copy is wiped by Wipe and by the destructor, which must
//   therefore run on the thread that made the passes.
// - The decipher lanes copy the subkeys onto the stack for one call, and the stack lanes the
//   boxes too; each wipes its copy before it returns.
// - The pass jobs, held by this object, hold the cipher blocks the chunks chain to, an
//   encipher pass's chain register and pointers to the key, never a copy of it.
// After Wipe or destruction no copy remains; P and S are the object's to clear.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "cipher/round_path.h"

namespace qsh::cipher {

class LanePool;

class ChainedPasses {
 public:
  // Passes under the subkeys p[0..17] and the boxes s, which must outlive this object.
  // lane_thread_wiped (tests) runs on each lane thread as it ends, after it wiped its copies.
  ChainedPasses(const std::uint32_t* p, const Boxes& s, void (*lane_thread_wiped)() = nullptr);
  // Wipes, as Wipe does.
  ~ChainedPasses();
  ChainedPasses(const ChainedPasses&) = delete;
  ChainedPasses& operator=(const ChainedPasses&) = delete;

  // One chained pass over `blocks` (at least 1) whole blocks at b, in place; `chain`, the CBC
  // register, carries the stream in and out.
  void Encipher(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]) {
    BeginEncipher(b, blocks, chain);
    End();
  }
  void Decipher(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]) {
    BeginDecipher(b, blocks, chain);
    End();
  }
  // The same pass in two halves, so that the caller can do work of its own while the pass
  // runs on lane threads: Begin opens it (or runs it whole, where no thread takes it), End
  // returns once it is done, with chain carried on. In between the caller touches neither the
  // blocks nor chain, and begins no other pass.
  void BeginEncipher(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]);
  void BeginDecipher(std::uint8_t* b, std::size_t blocks, std::uint8_t (&chain)[8]);
  void End();

  // Ends the lane threads (each wiping its copies) and wipes the calling thread's copies. A
  // later pass that would use threads starts them again.
  void Wipe();

  // Runs passes of `direction` on `path` in place of the engine's choice (tests and
  // benchmarks); false, and no change, when this processor cannot run it.
  bool ForcePath(Direction direction, RoundPath path);
  // The path passes of `direction` take now.
  RoundPath PathOf(Direction direction) const;
  // The engine's choice for `direction` on the passes so far.
  const PathChoice& Choice(Direction direction) const;

  // Deciphers every pass on `threads` threads, the calling one among them, each taking an equal
  // share of the blocks (tests and benchmarks; 1: on the calling thread alone). 0, the default:
  // the engine's own rule, which takes one thread per processor this process may use, up to 8,
  // for passes large enough to pay, in chunks that the threads take as they come.
  void SetThreads(std::size_t threads) { threads_ = threads; }
  // The threads a decipher pass of `blocks` blocks may run on.
  std::size_t ThreadsFor(std::size_t blocks) const;

 private:
  RoundPath TakePath(Direction direction, std::size_t blocks, bool& timed);
  void RecordPath(Direction direction, std::uint64_t ticks, std::size_t blocks);
  // The pool's end hook, on each lane thread.
  static void EndLaneThread(void* passes);
  struct DecipherJob;
  struct EncipherJob;
  static void DecipherChunk(void* job, std::size_t chunk, bool first);
  static void EncipherChunk(void* job, std::size_t chunk, bool first);
  enum class Open : std::uint8_t { kNone, kEncipher, kDecipher };

  // The pass between Begin and End, read by the threads that take its chunks.
  std::unique_ptr<DecipherJob> decipher_job_;
  std::unique_ptr<EncipherJob> encipher_job_;
  Open open_ = Open::kNone;
  LanePool* open_pool_ = nullptr;  // the pool it runs on; none: it ran whole in Begin
  std::uint8_t* open_chain_ = nullptr;
  std::uint8_t next_chain_[8] = {};  // a decipher pass's last cipher block

  const std::uint32_t* p_;
  const Boxes& s_;
  void (*lane_thread_wiped_)();
  // Indexed by Direction; unset: the engine's choice.
  std::optional<RoundPath> forced_[2];
  PathChoice choice_[2];
  std::size_t threads_ = 0;
  std::size_t passes_for_pool_ = 0;
  std::size_t encipher_passes_for_pool_ = 0;
  std::unique_ptr<LanePool> pool_;    // the decipher passes' threads
  std::unique_ptr<LanePool> beside_;  // the one thread that takes an encipher pass whole
};

}  // namespace qsh::cipher
