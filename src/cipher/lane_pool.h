// Worker threads that take chunks of one pass beside the thread that calls. They start with the
// pool and end with it, take no signal, and touch nothing but the memory a chunk names; the
// caller waits for every chunk before it goes on. ChainedPasses owns the engine's one pool and
// states the whole contract of its threads (chained_passes.h). Internal to src/cipher.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace qsh::cipher {

class LanePool {
 public:
  // One chunk of a pass; `first` on a thread's first chunk of the pass.
  using ChunkFn = void (*)(void* job, std::size_t chunk, bool first);
  static constexpr std::size_t kMaxWorkers = 15;
  // A pass's chunks and the count past its end that the threads leave fit in 16 bits: each
  // worker moves it past the end at most twice a pass (once in the loop it was in when the
  // pass before ended, once on seeing the new pass), the caller once.
  static constexpr std::size_t kMaxChunks = 0xFFFF - 2 * (kMaxWorkers + 1);

  // Starts up to `workers` threads (fewer when the system gives no more); each runs
  // at_end(context) as it ends.
  LanePool(std::size_t workers, void (*at_end)(void* context), void* context);
  // Stops and joins every thread.
  ~LanePool();
  LanePool(const LanePool&) = delete;
  LanePool& operator=(const LanePool&) = delete;

  std::size_t Workers() const { return started_; }
  // Whether the workers spin between passes now (they sleep once several passes waited long).
  bool WorkersSpin() const { return spin_.load(std::memory_order_relaxed); }

  // Runs fn(job, c, first) once for every chunk c < chunks, on the calling thread and on the
  // workers, each thread taking the next chunk left as it comes; returns once every chunk has
  // finished, with what they wrote visible to the caller. A worker that the system keeps from
  // running delays the pass only by the chunk it holds.
  void Run(ChunkFn fn, void* job, std::size_t chunks) {
    Open(fn, job, chunks);
    Join(false);
  }
  // Run in two halves, so that the caller does work of its own while the workers start on the
  // chunks: Open gives them the pass, Join takes the chunks still left on the calling thread and
  // returns once every chunk has finished. In between, the caller touches nothing the chunks
  // touch and opens no other pass. `wait_expected`: the caller came to Join before the chunks
  // could be done (it hands the workers all of the pass), so a long wait there says nothing
  // about workers the system stopped.
  void Open(ChunkFn fn, void* job, std::size_t chunks);
  void Join(bool wait_expected);

 private:
  struct Slot {
    std::thread thread;
  };
  void Work();
  // Takes chunks of the open pass until none is left.
  void TakeChunks();

  // The open pass: generation (high 32 bits), its number of chunks (16 bits), the next chunk to
  // take (low 16 bits). A thread that takes a chunk of an older pass fails to, and sees the
  // new one instead.
  alignas(64) std::atomic<std::uint64_t> claim_{0};
  alignas(64) std::atomic<std::uint32_t> finished_{0};  // chunks of the open pass done
  alignas(64) std::atomic<std::uint32_t> epoch_{0};     // moves on at every pass
  // Sleeping workers wait on wake_ (not std::atomic::wait, which MinGW's libstdc++ 12 can miss).
  std::atomic<std::uint32_t> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> spin_{true};     // workers spin between passes; off while passes wait long
  std::uint32_t late_ = 0;           // a bit per pass, the latest lowest: it waited long
  std::uint32_t asleep_passes_ = 0;  // passes since the workers began to sleep
  // Written before the pass opens, read by a thread only once it holds one of its chunks.
  ChunkFn fn_ = nullptr;
  void* job_ = nullptr;
  std::size_t chunks_ = 0;  // of the open pass
  void (*at_end_)(void*);
  void* context_;
  std::uint32_t generation_ = 0;
  std::unique_ptr<Slot[]> slots_;
  std::size_t started_ = 0;
};

}  // namespace qsh::cipher
