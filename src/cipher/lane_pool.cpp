#include "cipher/lane_pool.h"

#include <bit>
#include <cassert>
#include <chrono>
#include <system_error>

#include "platform/worker_thread.h"

namespace qsh::cipher {
namespace {

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// A worker keeps looking for the next pass this long before it sleeps: longer than the
// caller's reading and writing of one buffer between two passes, so that in a run the workers
// are awake at every pass, and short enough that a finished run leaves no thread spinning.
constexpr auto kSpinTime = std::chrono::microseconds(300);
constexpr int kPausesPerLook = 32;  // between two looks at the clock
// The caller waits for the last chunks by spinning (they finish close to when its own do),
// then by yielding its processor, should a worker have lost its own: a wait that long (some
// hundred microseconds, where a pass takes tens) means the processors are shared with other
// work, where a spinning worker is stopped by the system at any moment, even in a chunk, and
// the pass waits for it. While that keeps happening the workers sleep between passes: a thread
// that wakes from sleep is run at once and takes its chunks before the system stops it. A
// single such wait (the pool's first pass, whose threads have only just started, or one
// interruption) must not do that: waking sleeping workers at every pass costs a system call
// and some microseconds each, a third of a whole-file run on an idle machine.
constexpr int kCallerSpins = 4000;
// Workers sleep between passes once kLateToSleep of the latest 16 passes waited that long, for
// kSleepPasses passes (some tens of milliseconds), then spin again.
constexpr std::uint32_t kLateWindow = 0xFFFF;
constexpr int kLateToSleep = 3;
constexpr std::uint32_t kSleepPasses = 256;

}  // namespace

LanePool::LanePool(std::size_t workers, void (*at_end)(void*), void* context)
    : at_end_(at_end),
      context_(context),
      slots_(new Slot[workers < kMaxWorkers ? workers : kMaxWorkers]) {
  if (workers > kMaxWorkers) workers = kMaxWorkers;
  for (; started_ < workers; ++started_) {
    try {
      slots_[started_].thread = platform::StartWorkerThread([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, same bytes
    }
  }
}

LanePool::~LanePool() {
  stop_.store(true, std::memory_order_release);
  epoch_.fetch_add(1, std::memory_order_seq_cst);
  {
    const std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  for (std::size_t i = 0; i < started_; ++i) slots_[i].thread.join();
}

void LanePool::Open(ChunkFn fn, void* job, std::size_t chunks) {
  assert(chunks <= kMaxChunks);
  fn_ = fn;
  job_ = job;
  chunks_ = chunks;
  finished_.store(0, std::memory_order_relaxed);
  // Never 0, where TakeChunks starts (no pass yet): wrapped to 0, a thread's first chunk of
  // the pass would not count as its first.
  if (++generation_ == 0) generation_ = 1;
  claim_.store(std::uint64_t{generation_} << 32 | std::uint64_t{chunks} << 16,
               std::memory_order_release);
  // seq_cst on both sides: either a worker sees the new epoch before it sleeps, or this
  // thread sees it counted as sleeping and wakes it; the mutex makes the wake wait until the
  // worker is in wait().
  epoch_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) > 0) {
    const std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
}

void LanePool::Join(bool wait_expected) {
  TakeChunks();
  bool late = false;
  for (int spins = 0; finished_.load(std::memory_order_acquire) != chunks_; ++spins) {
    if (spins < kCallerSpins) {
      Pause();
    } else {
      late = true;
      std::this_thread::yield();
    }
  }
  if (wait_expected) return;
  // The workers sleep between passes once several of the latest passes waited long for a
  // worker, and spin again after a while; one late pass (the pool's first, a single
  // interruption) changes nothing.
  late_ = (late_ << 1) | (late ? 1u : 0u);
  if (spin_.load(std::memory_order_relaxed)) {
    if (std::popcount(late_ & kLateWindow) >= kLateToSleep) {
      spin_.store(false, std::memory_order_relaxed);
      asleep_passes_ = 0;
    }
  } else if (++asleep_passes_ >= kSleepPasses) {
    late_ = 0;
    spin_.store(true, std::memory_order_relaxed);
  }
}

void LanePool::TakeChunks() {
  std::uint64_t generation = 0;  // none of a pass yet
  for (;;) {
    // Every thread takes the next chunk by one addition, which never fails: a thread that
    // comes after the last chunk moves the count past the end, which no one takes.
    const std::uint64_t c = claim_.fetch_add(1, std::memory_order_acq_rel);
    const std::uint64_t next = c & 0xFFFF;
    if (next >= ((c >> 16) & 0xFFFF)) return;
    const bool first = (c >> 32) != generation;
    generation = c >> 32;
    fn_(job_, static_cast<std::size_t>(next), first);
    finished_.fetch_add(1, std::memory_order_release);
  }
}

void LanePool::Work() {
  std::uint32_t seen = 0;
  for (;;) {
    std::uint32_t now = epoch_.load(std::memory_order_acquire);
    // While the workers sleep between passes, a worker looks once (kPausesPerLook pauses) and
    // then sleeps at once.
    const auto spin_for =
        spin_.load(std::memory_order_relaxed) ? kSpinTime : std::chrono::microseconds::zero();
    const auto give_up = std::chrono::steady_clock::now() + spin_for;
    while (now == seen) {
      for (int i = 0; i < kPausesPerLook && now == seen; ++i) {
        Pause();
        now = epoch_.load(std::memory_order_acquire);
      }
      if (now != seen || std::chrono::steady_clock::now() < give_up) continue;
      std::unique_lock lock(mutex_);
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      while ((now = epoch_.load(std::memory_order_seq_cst)) == seen) wake_.wait(lock);
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
    seen = now;
    if (stop_.load(std::memory_order_acquire)) break;
    TakeChunks();
  }
  at_end_(context_);
}

}  // namespace qsh::cipher
