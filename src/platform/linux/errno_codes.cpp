#include "platform/linux/errno_codes.h"

#include <array>
#include <cerrno>

#include "platform/error_table.h"

namespace qsh::platform {

namespace {

// A row for errno value err.
constexpr ErrorRow ErrnoRow(int err, IoCode code, const char* note) {
  return {static_cast<std::uint32_t>(err), code, note};
}

// The one mapping from Linux errno values onto DOS I/O result numbers.
//
//   errno          DOS  meaning on DOS            why
//   ENOENT           2  file not found            the callers tell a missing directory (3)
//                                                  apart by looking at the parent
//   ENOTDIR          3  path not found            a directory part is a file
//   ENAMETOOLONG     3  path not found            DOS had no longer paths to find
//   ELOOP            3  path not found            the path cannot be followed to its end
//   EMFILE, ENFILE   4  too many open files
//   EACCES, EPERM    5  access denied
//   EISDIR           5  access denied             DOS refuses to write a directory entry
//   EEXIST           5  access denied             DOS answers a name taken with 5
//   ENOTEMPTY        5  access denied             (a rename onto a directory that holds files)
//   ETXTBSY          5  access denied             the file is in use, as a sharing conflict
//   EBUSY            5  access denied             likewise
//   EBADF            6  invalid handle
//   EINVAL           1  invalid function          the call does not fit its object (a seek
//                                                  before the start, truncating a pipe);
//                                                  12 means a bad open mode, which we never pass
//   EOPNOTSUPP,      1  invalid function          the file system lacks the operation
//   ENOSYS
//   EXDEV           17  not same device           rename across file systems
//   EROFS          150  write protected
//   ENOSPC, EDQUOT, 101  write error              a full device (Write itself turns these
//   EFBIG                                          into "0 bytes stored", not an error)
//   EPIPE          101  write error               the reader of the pipe went away
//   ENXIO, ENODEV, 152  drive not ready           no device behind the name, or no medium
//   ENOMEDIUM
//   ESPIPE         156  seek error                positioning a pipe or terminal
//   ENOMEM         203  heap overflow             the system ran out of memory; the text
//                                                  says what happened, where 162 would not
//   EIO        by op    read 100, write and console 101, everything else 162
//   (any other)  by op  the same fallback: a failed read is a read error, a failed write
//                       a write error, anything else a hardware failure
constexpr std::array kErrnoTable{
    ErrnoRow(ENOENT, dos::kFileNotFound, "no such file"),
    ErrnoRow(ENOTDIR, dos::kPathNotFound, "a directory part is not a directory"),
    ErrnoRow(ENAMETOOLONG, dos::kPathNotFound, "name too long"),
    ErrnoRow(ELOOP, dos::kPathNotFound, "too many symbolic links"),
    ErrnoRow(EMFILE, dos::kTooManyOpenFiles, "process handle table full"),
    ErrnoRow(ENFILE, dos::kTooManyOpenFiles, "system handle table full"),
    ErrnoRow(EACCES, dos::kAccessDenied, "permission denied"),
    ErrnoRow(EPERM, dos::kAccessDenied, "operation not permitted"),
    ErrnoRow(EISDIR, dos::kAccessDenied, "is a directory"),
    ErrnoRow(EEXIST, dos::kAccessDenied, "name already taken"),
    ErrnoRow(ENOTEMPTY, dos::kAccessDenied, "directory not empty"),
    ErrnoRow(ETXTBSY, dos::kAccessDenied, "file in use"),
    ErrnoRow(EBUSY, dos::kAccessDenied, "resource busy"),
    ErrnoRow(EBADF, dos::kInvalidHandle, "not an open handle"),
    ErrnoRow(EINVAL, dos::kInvalidFunction, "call does not fit its object"),
    ErrnoRow(EOPNOTSUPP, dos::kInvalidFunction, "operation not supported"),
    ErrnoRow(ENOSYS, dos::kInvalidFunction, "system call not available"),
    ErrnoRow(EXDEV, dos::kNotSameDevice, "rename across file systems"),
    ErrnoRow(EROFS, dos::kWriteProtected, "read-only file system"),
    ErrnoRow(ENOSPC, dos::kWriteError, "device full"),
    ErrnoRow(EDQUOT, dos::kWriteError, "quota exhausted"),
    ErrnoRow(EFBIG, dos::kWriteError, "file size limit"),
    ErrnoRow(EPIPE, dos::kWriteError, "reader gone"),
    ErrnoRow(ENXIO, dos::kDriveNotReady, "no device behind the name"),
    ErrnoRow(ENODEV, dos::kDriveNotReady, "no such device"),
    ErrnoRow(ENOMEDIUM, dos::kDriveNotReady, "no medium"),
    ErrnoRow(ESPIPE, dos::kSeekError, "not seekable"),
    ErrnoRow(ENOMEM, dos::kHeapOverflow, "out of memory"),
    ErrnoRow(EIO, kByOperation, "device I/O failure"),
};

// EOPNOTSUPP and ENOTSUP share a value on Linux; only one of them may have a row.
static_assert(RowsAreDistinct(kErrnoTable), "an errno value has two rows");

}  // namespace

IoCode DosCodeFromErrno(int err, IoOp op) {
  return DosCodeByTable(kErrnoTable, static_cast<std::uint32_t>(err), op);
}

}  // namespace qsh::platform
