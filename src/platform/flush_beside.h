// A thread that flushes an open file on request, beside the run, so that the flush before a
// replacement has little left. Only that last flush makes a result durable; these only change
// when the disk does the work. Header only: the system folders use it, and the thread comes
// from the system (worker_thread.h).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/worker_thread.h"

namespace qsh::platform {

class FlushBeside {
 public:
  // A handle of the thread's own (duplicated from the file's) and what the system does with
  // it: flush it (0, or the failure to report), and let it go at the thread's end.
  using FlushFn = std::uint32_t (*)(std::intptr_t own);
  using ReleaseFn = void (*)(std::intptr_t own);

  // Null where no thread can be had (own is then released): the run only loses the head start.
  static std::shared_ptr<FlushBeside> Start(std::intptr_t own, FlushFn flush, ReleaseFn release) {
    auto beside = std::make_shared<FlushBeside>(own, flush, release);
    try {
      // The thread holds the object: Abandon may leave it running after its owner is gone.
      StartWorkerThread([beside] { beside->Run(); }).detach();
    } catch (...) {
      release(own);
      return nullptr;
    }
    return beside;
  }
  FlushBeside(std::intptr_t own, FlushFn flush, ReleaseFn release)
      : own_(own), flush_(flush), release_(release) {}

  // At most one flush runs; one asked for while another runs is dropped, so no write waits.
  void Request() {
    const std::lock_guard<std::mutex> lock(m_);
    if (busy_) return;
    wanted_ = true;
    cv_.notify_all();
  }
  // Ends the thread after the flush it is doing and waits until its handle is let go; the
  // first failure it met, or 0.
  std::uint32_t Finish() {
    std::unique_lock<std::mutex> lock(m_);
    stop_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
    return error_;
  }
  // Ends the thread without waiting for it.
  void Abandon() {
    const std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return wanted_ || stop_; });
      if (stop_) break;
      wanted_ = false;
      busy_ = true;
      lock.unlock();
      const std::uint32_t error = flush_(own_);
      lock.lock();
      busy_ = false;
      if (error_ == 0) error_ = error;
    }
    release_(own_);
    done_ = true;
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  const std::intptr_t own_;
  const FlushFn flush_;
  const ReleaseFn release_;
  bool wanted_ = false;
  bool busy_ = false;
  bool stop_ = false;
  bool done_ = false;
  std::uint32_t error_ = 0;
};

}  // namespace qsh::platform
