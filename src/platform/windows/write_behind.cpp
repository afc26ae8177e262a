// The flushes of a temporary file while it is written, beside the run, so that the flush
// before the replacement has little left.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/windows/native.h"
#include "platform/windows/windows_os.h"
#include "platform/worker_thread.h"

namespace qsh::platform {

namespace windows {

// A disk keeps written data in the system's cache and its own until a flush, which before the
// replacement would then wait for the whole file while the disk had been idle. So every
// kFlushEvery bytes a thread flushes the file beside the run. Only the flush before the
// replacement makes the result durable; these only change when the disk does the work.
constexpr std::uint32_t kFlushEvery = std::uint32_t{8} << 20;

// The thread that flushes the temporary file on request, through a handle of its own. At most
// one flush runs; one asked for while another runs is dropped, so a write never waits for it.
// The break handler knows only the program's thread: this one is neither stopped nor cancelled.
class FlushBeside {
 public:
  explicit FlushBeside(HANDLE own) : own_(own) {}
  ~FlushBeside() { Stop(); }
  FlushBeside(const FlushBeside&) = delete;
  FlushBeside& operator=(const FlushBeside&) = delete;

  // Null where no handle or thread can be had: the run then only loses the head start.
  static std::unique_ptr<FlushBeside> Start(HANDLE h) {
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      return nullptr;
    }
    auto flush = std::make_unique<FlushBeside>(own);
    try {
      flush->thread_ = StartWorkerThread([f = flush.get()] { f->Run(); });
    } catch (...) {
      return nullptr;  // its handle goes with it
    }
    return flush;
  }

  void Request() {
    const std::lock_guard<std::mutex> lock(m_);
    if (busy_) return;
    wanted_ = true;
    cv_.notify_all();
  }

  // Ends the thread after the flush it is doing, and its handle: the failure it met, or
  // ERROR_SUCCESS.
  DWORD Stop() {
    {
      const std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    if (own_ != nullptr) ::CloseHandle(own_);
    own_ = nullptr;
    return error_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return wanted_ || stop_; });
      if (stop_) return;
      wanted_ = false;
      busy_ = true;
      lock.unlock();
      const DWORD error = ::FlushFileBuffers(own_) ? ERROR_SUCCESS : ::GetLastError();
      lock.lock();
      busy_ = false;
      if (error_ == ERROR_SUCCESS) error_ = error;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  HANDLE own_;
  std::thread thread_;
  bool wanted_ = false;
  bool busy_ = false;
  bool stop_ = false;
  DWORD error_ = ERROR_SUCCESS;
};

void StopFlushBeside::operator()(FlushBeside* flush) const {
  delete flush;
}

}  // namespace windows

void WindowsOs::Written(Handle h, std::uint32_t put) {
  for (Temp& temp : temps_) {
    if (temp.handle != h) continue;
    temp.unflushed += put;
    if (temp.unflushed < windows::kFlushEvery || temp.no_flusher) return;
    temp.unflushed = 0;
    if (!temp.flusher) {
      temp.flusher.reset(windows::FlushBeside::Start(windows::Native(h)).release());
      temp.no_flusher = !temp.flusher;
    }
    if (temp.flusher) temp.flusher->Request();
    return;
  }
}

std::uint32_t WindowsOs::StopFlushes(Handle h) {
  for (Temp& temp : temps_) {
    if (temp.handle != h || !temp.flusher) continue;
    const DWORD error = temp.flusher->Stop();
    temp.flusher.reset();
    return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace qsh::platform
