// Files: names as paths, opening for reading, the transfers, closing and removing, full paths.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/internal.h"
#include "platform/linux/linux_os.h"
#include "platform/names.h"

namespace qsh::platform {

namespace linux_detail {

bool ToPath(std::string_view name, std::string& path) {
  if (name.find('\0') != std::string_view::npos) return false;
  path.assign(name);
  return true;
}

IoCode MissingCode(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string parent = ".";
  if (slash == 0) {
    parent = "/";
  } else if (slash != std::string_view::npos) {
    parent.assign(path.substr(0, slash));
  }
  struct stat st;
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dos::kFileNotFound;
  return dos::kPathNotFound;
}

IoCode CreateFailure(int err) {
  return err == ENOENT ? dos::kPathNotFound : DosCodeFromErrno(err, IoOp::kCreate);
}

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

IoCode Flush(int fd, bool stoppable) {
  bool broke = false;
  int r;
  do {
    broke = false;
    r = Restarting([&] { return ::fsync(fd); }, broke);
  } while (broke && !stoppable);
  if (broke) return dos::kBreak;
  if (r == -1 && errno != EINVAL && errno != EROFS) return DosCodeFromErrno(errno, IoOp::kWrite);
  return dos::kOk;
}

IoCode PathFailure(int err, IoOp op, std::string_view path) {
  return err == ENOENT ? MissingCode(path) : DosCodeFromErrno(err, op);
}

IoCode AdoptBlocking(int fd, Handle& handle) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    const IoCode code = DosCodeFromErrno(errno, IoOp::kOpen);
    ::close(fd);
    return code;
  }
  handle = fd;
  return dos::kOk;
}

}  // namespace linux_detail

using namespace linux_detail;

IoCode LinuxOs::OpenRead(std::string_view name, Handle& handle) {
  handle = kNoHandle;
  std::string path;
  if (!ToPath(name, path)) return dos::kPathNotFound;
  bool broke = false;
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const int fd =
      Restarting([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }, broke);
  if (broke) return dos::kBreak;
  if (fd == -1) {
    const int err = errno;
    struct stat st;
    // A socket cannot be opened at all (ENXIO); like any other file that is not a regular
    // one, it is no input file.
    if (err != ENOENT && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return dos::kFileNotFound;
    }
    return PathFailure(err, IoOp::kOpen, path);
  }
  struct stat st;
  if (::fstat(fd, &st) == -1 || !S_ISREG(st.st_mode)) {
    // A directory, FIFO or device is no input file, as on DOS.
    ::close(fd);
    return dos::kFileNotFound;
  }
  return AdoptBlocking(fd, handle);
}

IoCode LinuxOs::Size(Handle h, std::int64_t& size) {
  struct stat st;
  if (::fstat(h, &st) == -1) return DosCodeFromErrno(errno, IoOp::kSize);
  size = st.st_size;
  return dos::kOk;
}

IoCode LinuxOs::Seek(Handle h, std::int64_t position) {
  if (::lseek(h, static_cast<off_t>(position), SEEK_SET) == -1) {
    return DosCodeFromErrno(errno, IoOp::kSeek);
  }
  if (h == behind_.handle) behind_.position = position;
  return dos::kOk;
}

IoCode LinuxOs::Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  for (;;) {
    const ssize_t r = ::read(h, buffer, n);
    if (r >= 0) {
      got = static_cast<std::uint32_t>(r);
      return dos::kOk;
    }
    const int err = errno;
    if (err == EINTR) {
      if (StopPending()) return dos::kBreak;
      continue;
    }
    return DosCodeFromErrno(err, IoOp::kRead);
  }
}

IoCode LinuxOs::Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) {
  put = 0;
  for (;;) {
    const ssize_t w = ::write(h, buffer, n);
    if (w >= 0) {
      put = static_cast<std::uint32_t>(w);
      if (h == behind_.handle) WriteBehind(h, put);
      return dos::kOk;
    }
    const int err = errno;
    if (err == EINTR) {
      if (StopPending()) return dos::kBreak;
      continue;
    }
    // A full device stores nothing; the caller sees 0 bytes, as on DOS.
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) return dos::kOk;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Standard output as the output, handed to us in non-blocking mode: wait for room.
      pollfd out{static_cast<int>(h), POLLOUT, 0};
      if (::poll(&out, 1, -1) != -1) continue;
      if (errno == EINTR) {
        if (StopPending()) return dos::kBreak;
        continue;
      }
      return DosCodeFromErrno(errno, IoOp::kWrite);
    }
    return DosCodeFromErrno(err, IoOp::kWrite);
  }
}

IoCode LinuxOs::Truncate(Handle h) {
  const off_t position = ::lseek(h, 0, SEEK_CUR);
  if (position == -1) return DosCodeFromErrno(errno, IoOp::kTruncate);
  bool broke = false;
  const int r = Restarting([&] { return ::ftruncate(h, position); }, broke);
  if (broke) return dos::kBreak;
  return r == -1 ? DosCodeFromErrno(errno, IoOp::kTruncate) : dos::kOk;
}

IoCode LinuxOs::Close(Handle h) {
  // An unnamed file's reservation goes with the file, and so does its write-back.
  if (h == unnamed_.handle) unnamed_ = {};
  if (h == behind_.handle) DropWriteBehind();
  if (::close(h) == 0) return dos::kOk;
  const int err = errno;
  // Linux releases the handle even when close is interrupted: never close it again.
  if (err == EINTR) return StopPending() ? dos::kBreak : dos::kOk;
  return DosCodeFromErrno(err, IoOp::kClose);
}

bool LinuxOs::SameFile(Handle h, std::string_view name) {
  std::string path;
  if (!ToPath(name, path)) return false;
  struct stat named;
  struct stat opened;
  if (::stat(path.c_str(), &named) == -1 || ::fstat(h, &opened) == -1) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

IoCode LinuxOs::Remove(std::string_view name) {
  std::string path;
  if (!ToPath(name, path)) return dos::kPathNotFound;
  bool broke = false;
  const int r = Restarting([&] { return ::unlink(path.c_str()); }, broke);
  if (broke) return dos::kBreak;
  return r == -1 ? PathFailure(errno, IoOp::kRemove, path) : dos::kOk;
}

std::string LinuxOs::FullPath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return NormalisePath(name);
  std::string joined;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    joined = cwd;
    std::free(cwd);
  }
  // Without a current directory (it was removed) the name alone is kept under the root:
  // the runs take only the name and extension from the result.
  joined += '/';
  joined.append(name);
  return NormalisePath(joined);
}

}  // namespace qsh::platform
