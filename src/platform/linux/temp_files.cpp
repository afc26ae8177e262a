// Temporary files: made without a name where the file system can, otherwise under a fresh
// hidden one, and the space set aside for them.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/linux/internal.h"
#include "platform/linux/linux_os.h"
#include "platform/linux/test_seams.h"
#include "platform/temp_names.h"

namespace qsh::platform {

namespace linux_detail {

std::uint64_t RandomForName() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random)) {
    return random;
  }
  static std::uint64_t count = 0;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(::getpid()) << 32) +
         0x9E3779B97F4A7C15u * ++count;
}

IoCode FreshNameFailure(int err) {
  return err == EEXIST ? dos::kFileExists : CreateFailure(err);
}

}  // namespace linux_detail

using namespace linux_detail;

IoCode LinuxOs::CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) {
  handle = kNoHandle;
  std::string path;
  if (!ToPath(near_name, path)) return dos::kPathNotFound;
  bool broke = false;
  // Without a name the file vanishes with the process however it ends, power cut included;
  // it is named only once complete (Replace), through /proc, so it must be reachable there.
  const int unnamed =
      temps_ == TempFiles::kNamed
          ? -1
          : Restarting(
                [&] {
                  return ::open(DirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
                },
                broke);
  if (broke) return dos::kBreak;
  if (unnamed != -1) {
    if (!OwnerCanBeKept(unnamed, path)) {
      ::close(unnamed);
      return dos::kAccessDenied;
    }
    if (::access(("/proc/self/fd/" + std::to_string(unnamed)).c_str(), F_OK) == 0) {
      unnamed_ = {unnamed, 0};
      behind_ = Behind{};
      behind_.handle = unnamed;
      temp_name.clear();
      handle = unnamed;
      return dos::kOk;
    }
    ::close(unnamed);
  }
  // The file system has no unnamed files: a hidden one, 0600 as mkostemp makes it, that the
  // caller removes on every ending that runs code.
  std::string candidate;
  int fd = -1;
  const IoCode code = MakeUnderFreshName(
      path, kNames, RandomForName,
      [&](const std::string& name) {
        fd = Restarting(
            [&] { return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); },
            broke);
        if (broke) return dos::kBreak;
        return fd == -1 ? FreshNameFailure(errno) : dos::kOk;
      },
      candidate);
  if (code != dos::kOk) return code == dos::kFileExists ? CreateFailure(EEXIST) : code;
  if (!OwnerCanBeKept(fd, path)) {
    ::unlink(candidate.c_str());
    ::close(fd);
    return dos::kAccessDenied;
  }
  temp_name = candidate;
  behind_ = Behind{};
  behind_.handle = fd;
  handle = fd;
  return dos::kOk;
}

void LinuxOs::Reserve(Handle h, std::int64_t bytes) {
  // Blocks set aside beyond a named file's size would stay with it after a SIGKILL or a
  // power cut; only a file without a name takes them with it.
  if (bytes <= 0 || h != unnamed_.handle) return;
  // Blocks past the end, the file's size unchanged: until a write reaches them they read as
  // nothing. Devices, pipes and file systems without the call say no, which is fine; a full
  // disk may have set part of it aside before it said no.
  if (::fallocate(h, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0 || errno == ENOSPC || errno == EDQUOT ||
      errno == EINTR) {
    unnamed_.reserved = bytes;
  }
}

void LinuxOs::GiveBack() {
  struct stat st;
  // Cutting a file at its own size frees the blocks past its end.
  if (unnamed_.reserved > 0 && ::fstat(unnamed_.handle, &st) == 0 &&
      st.st_size < unnamed_.reserved) {
    while (::ftruncate(unnamed_.handle, st.st_size) == -1 && errno == EINTR) {
    }
  }
  unnamed_.reserved = 0;
}

}  // namespace qsh::platform
