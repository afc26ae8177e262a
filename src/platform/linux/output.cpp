// The output: what its name stands for, and making, opening and throwing away what is written
// there.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/internal.h"
#include "platform/linux/linux_os.h"

namespace qsh::platform {

using namespace linux_detail;

IoCode LinuxOs::FindOutput(std::string_view name, OutputPlace& place) {
  place = {OutputKind::kNew, std::string(name)};
  std::string path;
  if (!ToPath(name, path)) return dos::kOk;  // Create refuses it
  if (IsStandardOutput(path)) {
    place.kind = OutputKind::kStandardOutput;
    return dos::kOk;
  }
  // Follows the links on the final name, each one relative to its own directory, so that
  // the file itself is replaced in its own directory and every link to it stays.
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == -1) {
      // Missing: made where the chain ends. Anything else is for Create to report.
      if (errno == ENOENT) place.path = path;
      return dos::kOk;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n <= 0) return dos::kOk;
      target.resize(static_cast<std::size_t>(n));
      std::string next = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
      struct stat through;
      struct stat there;
      // A link that names an open file (/dev/stdout, /proc/self/fd/N) reads as something
      // that is not where it points, or not there at all: what it reaches is written through
      // unless it is a regular file that really is at the name read.
      if (path.starts_with("/proc/") && ::stat(path.c_str(), &through) == 0 &&
          (::stat(next.c_str(), &there) == -1 || there.st_dev != through.st_dev ||
           there.st_ino != through.st_ino)) {
        place = {OutputKind::kDevice, std::string(name)};
        return dos::kOk;
      }
      path = std::move(next);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      place = {OutputKind::kDevice, std::string(name)};
      return dos::kOk;
    }
    // A file the user may not write is not replaced behind its back, as creating over it
    // would not be.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == -1 && errno != ENOSYS) {
      return errno == EROFS ? dos::kWriteProtected : dos::kAccessDenied;
    }
    // Found before any plain text is written: the result could neither take the file's
    // place nor, in such a directory, be removed again.
    if (MarkedUnchangeable(path) || MarkedUnchangeable(DirectoryOf(path))) {
      return dos::kAccessDenied;
    }
    place = {OutputKind::kRegular, path};
    return dos::kOk;
  }
  return DosCodeFromErrno(ELOOP, IoOp::kCreate);  // links that loop
}

IoCode LinuxOs::Create(std::string_view name, NewFile access, Handle& handle) {
  handle = kNoHandle;
  std::string path;
  if (!ToPath(name, path)) return dos::kPathNotFound;
  bool broke = false;
  // Non-blocking, so that a FIFO with no reader fails (ENXIO) instead of waiting for one.
  const int fd = Restarting(
      [&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK,
                      access == NewFile::kPrivate ? 0600 : 0666);
      },
      broke);
  if (broke) return dos::kBreak;
  if (fd == -1) return errno == EEXIST ? dos::kFileExists : CreateFailure(errno);
  return AdoptBlocking(fd, handle);
}

IoCode LinuxOs::OpenDevice(std::string_view name, Handle& handle) {
  handle = kNoHandle;
  std::string path;
  if (!ToPath(name, path)) return dos::kPathNotFound;
  if (IsStandardOutput(path)) {
    // That very open file, so that a file opened for appending is appended to.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd == -1) return DosCodeFromErrno(errno, IoOp::kCreate);
    handle = fd;
    return dos::kOk;
  }
  bool broke = false;
  // Non-blocking, so that a FIFO with no reader fails (ENXIO) instead of waiting for one.
  const int fd = Restarting(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }, broke);
  if (broke) return dos::kBreak;
  if (fd == -1) return PathFailure(errno, IoOp::kCreate, path);
  struct stat st;
  if (::fstat(fd, &st) == -1 || S_ISREG(st.st_mode)) {
    // A regular file is only ever made anew or replaced whole.
    ::close(fd);
    return dos::kAccessDenied;
  }
  return AdoptBlocking(fd, handle);
}

void LinuxOs::Discard(Handle h, std::string_view name) {
  std::string path;
  struct stat opened;
  struct stat named;
  if (ToPath(name, path) && ::fstat(h, &opened) == 0 && S_ISREG(opened.st_mode)) {
    // lstat: a symbolic link is not the file; its target is emptied instead.
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino && ::unlink(path.c_str()) == 0) {
      // gone
    } else {
      while (::ftruncate(h, 0) == -1 && errno == EINTR) {
      }
    }
  }
  Close(h);
}

}  // namespace qsh::platform
