// The write-back of the temporary file while it is written, and the flush that makes it durable.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/flush_beside.h"
#include "platform/linux/internal.h"
#include "platform/linux/linux_os.h"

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

// The flush beside the run, on a descriptor of its own, so that the file's own closing never
// waits for it (see FlushBeside). Its failures as the flush before the replacement takes them
// (see Flush); one reported here is not reported again to that flush, which shares the open
// file.
namespace {

std::shared_ptr<FlushBeside> StartFlushBeside(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own == -1) return nullptr;
  return FlushBeside::Start(
      own,
      [](std::intptr_t d) -> std::uint32_t {
        if (::fdatasync(static_cast<int>(d)) == 0) return 0;
        const int err = errno;
        return err == EINVAL || err == EROFS || err == EINTR ? 0 : static_cast<std::uint32_t>(err);
      },
      [](std::intptr_t d) { ::close(static_cast<int>(d)); });
}

}  // namespace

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
    if (!b.flusher) b.flusher = StartFlushBeside(static_cast<int>(h));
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
    const int err = static_cast<int>(behind_.flusher->Finish());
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
