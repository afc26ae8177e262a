// Replace: the complete temporary file takes the place of the existing one, durably.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/internal.h"
#include "platform/linux/linux_os.h"
#include "platform/temp_names.h"

namespace qsh::platform {

using namespace linux_detail;

namespace {

// After the rename, which nothing takes back: a break or a request to end waits for it.
IoCode FlushDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return DosCodeFromErrno(errno, IoOp::kRename);
  const IoCode code = Flush(fd, false);
  ::close(fd);
  return code;
}

// Leaves nothing readable in a temporary file that keeps a name after a failure: no bytes,
// private again.
void EmptyAndPrivate(int fd) {
  while (::ftruncate(fd, 0) == -1 && errno == EINTR) {
  }
  ::fchmod(fd, 0600);
}

// Puts source in target's place in one step.
IoCode RenameOver(const std::string& source, const std::string& target) {
  bool broke = false;
  const int r = Restarting([&] { return ::rename(source.c_str(), target.c_str()); }, broke);
  if (broke) return dos::kBreak;
  if (r == 0) return dos::kOk;
  const int err = errno;
  if (err == ENOENT) {
    struct stat st;
    // Either the file to rename is missing, or a directory on the way to the new name.
    return ::lstat(source.c_str(), &st) == -1 ? MissingCode(source) : dos::kPathNotFound;
  }
  return DosCodeFromErrno(err, IoOp::kRename);
}

}  // namespace

IoCode LinuxOs::Replace(Handle h, std::string_view temp_name, std::string_view target) {
  std::string source;
  std::string destination;
  if (!ToPath(temp_name, source) || !ToPath(target, destination)) {
    Close(h);
    return dos::kPathNotFound;
  }
  // What a reservation set aside beyond the bytes goes before the flush, so that the file
  // that gets a name holds no more than its bytes, also on the disk.
  if (h == unnamed_.handle) GiveBack();
  // A named file stays private while its bytes go to the disk, which may take long: a kill
  // during the flush leaves nothing that another user may read. Target's access comes on
  // after it, and is flushed in turn. A file without a name is nobody's to open: its access
  // comes on before its one flush.
  const bool unnamed = source.empty();
  IoCode code = dos::kOk;
  // Marked since FindOutput looked: no rename could succeed, and a name given here could not
  // be taken back.
  if (MarkedUnchangeable(destination) || MarkedUnchangeable(DirectoryOf(destination))) {
    code = dos::kAccessDenied;
  }
  if (code == dos::kOk && unnamed && !TakeOverAccess(h, destination)) code = dos::kAccessDenied;
  if (code == dos::kOk) code = FlushResult(h);
  if (code == dos::kOk && !unnamed) {
    code = TakeOverAccess(h, destination) ? Flush(h) : dos::kAccessDenied;
  }
  if (code == dos::kOk && unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(h);
    code = MakeUnderFreshName(
        destination, kNames, RandomForName,
        [&](const std::string& name) {
          bool broke = false;
          const int r = Restarting(
              [&] {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
              },
              broke);
          if (broke) return dos::kBreak;
          return r == -1 ? FreshNameFailure(errno) : dos::kOk;
        },
        source);
    if (code == dos::kFileExists) code = CreateFailure(EEXIST);
    if (code != dos::kOk) source.clear();
  }
  // A second descriptor outlives the close: through it a file left with a name after a
  // failure is emptied, whatever that name is by then.
  const int kept = source.empty() ? -1 : ::fcntl(h, F_DUPFD_CLOEXEC, 0);
  // Everything that can fail comes before the rename, and a break that is pending by then
  // is taken: from the rename on, the result stands.
  const IoCode closed = Close(h);
  if (code == dos::kOk) code = closed;
  if (code == dos::kOk && StopPending()) code = dos::kBreak;
  if (code == dos::kOk) code = RenameOver(source, destination);
  if (kept != -1) {
    if (code != dos::kOk) EmptyAndPrivate(kept);
    ::close(kept);
  }
  if (code != dos::kOk) {
    // A name given here is this call's to take back; a named temporary file is the caller's.
    if (unnamed && !source.empty()) ::unlink(source.c_str());
    return code;
  }
  // The rename lasts only once the directory is on the disk. Nothing takes it back, so a
  // failed flush leaves the result in place, unconfirmed.
  if (FlushDirectory(DirectoryOf(destination)) != dos::kOk) return dos::kUnconfirmed;
  return dos::kOk;
}

}  // namespace qsh::platform
