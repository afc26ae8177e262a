// The write-back of the temporary file while it is written, and the flush that makes it durable.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/linux/internal.h"
#include "platform/linux/linux_os.h"
#include "platform/worker_thread.h"

namespace qsh::platform {

using namespace linux_detail;

// Written bytes wait in the page cache until the flush before the replacement, which would
// then wait for all of them at once while the disk had been idle. Instead each step of
// kBehindStep bytes starts on its way to the disk as soon as it is written, and the run waits
// only for the steps more than kBehindDirty behind the end, so the disk works beside the rounds
// and at most that much is left for the flush. Only the flush makes the result durable; this
// only changes when the disk does the work.
constexpr std::int64_t kBehindStep = std::int64_t{1} << 20;
constexpr std::int64_t kBehindDirty = std::int64_t{16} << 20;
constexpr std::int64_t kPage = 4096;
// A disk (or the host of a virtual one) keeps written data in a cache of its own until it is
// told to flush it; so every kFlushEvery bytes a thread flushes the file beside the run.
constexpr std::int64_t kFlushEvery = std::int64_t{8} << 20;

// The thread that flushes the temporary file on request, on a descriptor of its own, so that
// the file's own closing never waits for it. It touches no other state and takes no signal.
// At most one flush is asked for at a time; one asked while another runs is dropped.
class BackgroundFlush {
 public:
  // Null where no thread or descriptor can be had: the run then only loses the head start.
  static std::shared_ptr<BackgroundFlush> Start(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own == -1) return nullptr;
    auto flush = std::make_shared<BackgroundFlush>(own);
    try {
      StartWorkerThread([flush] { flush->Run(); }).detach();
    } catch (...) {
      ::close(own);
      return nullptr;
    }
    return flush;
  }
  explicit BackgroundFlush(int fd) : fd_(fd) {}

  void Request() {
    const std::lock_guard<std::mutex> lock(m_);
    if (busy_) return;
    wanted_ = true;
    cv_.notify_all();
  }
  // Ends the thread after the flush it is doing; the error it met, or 0.
  int Finish() {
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
      const int r = ::fdatasync(fd_);
      const int err = r == -1 ? errno : 0;
      lock.lock();
      busy_ = false;
      // As the flush before the replacement takes them (see Flush). A failure reported here
      // is not reported again to that flush, which shares the open file.
      if (err != 0 && err != EINVAL && err != EROFS && err != EINTR && error_ == 0) error_ = err;
    }
    ::close(fd_);
    done_ = true;
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  const int fd_;
  bool wanted_ = false;
  bool busy_ = false;
  bool stop_ = false;
  bool done_ = false;
  int error_ = 0;
};

void LinuxOs::WriteBehind(Handle h, std::uint32_t put) {
  Behind& b = behind_;
  b.position += put;
  if (b.error != 0 || b.position - b.started < kBehindStep) return;
  const auto range = [&](std::int64_t from, std::int64_t to, unsigned flags) {
    if (::sync_file_range(static_cast<int>(h), from, to - from, flags) == 0) return true;
    // A file system that cannot do this only loses the head start. Any other failure is the
    // disk's, and waiting for it here has taken it from the flush: the flush must report it.
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ESPIPE && err != ENOMEM && err != EBADF) {
      b.error = err;
    } else {
      b.error = -1;
    }
    return false;
  };
  // The page that the next write continues is started with the next step.
  const std::int64_t end = b.position / kPage * kPage;
  if (end <= b.started || !range(b.started, end, SYNC_FILE_RANGE_WRITE)) return;
  b.started = end;
  if (b.started - b.flushed >= kFlushEvery) {
    if (!b.flusher) b.flusher = BackgroundFlush::Start(static_cast<int>(h));
    if (b.flusher) b.flusher->Request();
    b.flushed = b.started;
  }
  const std::int64_t older = (b.started - kBehindDirty) / kPage * kPage;
  if (older <= b.settled) return;
  if (range(b.settled, older,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)) {
    b.settled = older;
  }
}

// The flush that makes the temporary file's bytes durable, or the failure that the write-back
// met on the way.
IoCode LinuxOs::FlushResult(Handle h) {
  if (h == behind_.handle && behind_.flusher) {
    const int err = behind_.flusher->Finish();
    behind_.flusher.reset();
    if (behind_.error <= 0 && err != 0) behind_.error = err;
  }
  if (h == behind_.handle && behind_.error > 0) {
    return DosCodeFromErrno(behind_.error, IoOp::kWrite);
  }
  return Flush(static_cast<int>(h));
}

void LinuxOs::DropWriteBehind() {
  if (behind_.flusher) behind_.flusher->Abandon();
  behind_ = {};
}

}  // namespace qsh::platform
