#include "platform/windows/win32_codes.h"

#include <windows.h>

#include <array>

namespace qsh::platform {

namespace {

// Not in every SDK's headers.
inline constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Marks a row whose DOS number depends on what the operation was doing (see FailureOf).
inline constexpr IoCode kByOperation = 0;

struct Win32Row {
  DWORD error;
  IoCode code;
  const char* note;
};

// Win32 error codes 1 to 18 are the DOS numbers themselves, and 19 to 31 (the critical errors
// of a disk: write protected, drive not ready, CRC error, ...) are 150 to 162, as the DOS run
// time reported them. The rest are mapped by meaning, as the Linux errno table maps the same
// conditions:
//
//   error                           DOS  as on Linux
//   SHARING_VIOLATION 32,             5  ETXTBSY, EBUSY: the file is in use
//   LOCK_VIOLATION 33, BUSY 170,
//   USER_MAPPED_FILE 1224
//   HANDLE_DISK_FULL 39, DISK_FULL  101  ENOSPC, EDQUOT, EFBIG (Write turns these into
//   112, DISK_QUOTA_EXCEEDED 1295,        "0 bytes stored")
//   FILE_TOO_LARGE 223
//   NOT_SUPPORTED 50, CALL_NOT_       1  EOPNOTSUPP, ENOSYS
//   IMPLEMENTED 120
//   INVALID_PARAMETER 87,             1  EINVAL: the call does not fit its object
//   NEGATIVE_SEEK 131
//   BAD_NETPATH 53, BAD_NET_NAME 67,  3  ENOTDIR, ENAMETOOLONG, ELOOP: the path cannot be
//   FILENAME_EXCED_RANGE 206,              followed to a file
//   INVALID_NAME 123, BAD_PATHNAME
//   161, DIRECTORY 267,
//   CANT_RESOLVE_FILENAME 1921
//   DEV_NOT_EXIST 55, NO_MEDIA_IN   152  ENXIO, ENODEV, ENOMEDIUM
//   DRIVE 1112
//   FILE_EXISTS 80, ALREADY_EXISTS    5  EEXIST
//   183, DIR_NOT_EMPTY 145,                ENOTEMPTY
//   UNABLE_TO_REMOVE_REPLACED 1175    5  the replaced file is held open by another program
//   PRIVILEGE_NOT_HELD 1314           5  EPERM
//   BROKEN_PIPE 109, NO_DATA 232    101  EPIPE
//   SEEK_ON_DEVICE 132              156  ESPIPE
//   NOT_ENOUGH_QUOTA 1816           203  ENOMEM (ERROR_NOT_ENOUGH_MEMORY is 8, kept as 8)
//   IO_DEVICE 1117, others       by op  read 100, write and console 101, everything else 162
constexpr std::array kWin32Table{
    Win32Row{ERROR_SHARING_VIOLATION, dos::kAccessDenied, "file in use"},
    Win32Row{ERROR_LOCK_VIOLATION, dos::kAccessDenied, "region locked"},
    Win32Row{ERROR_BUSY, dos::kAccessDenied, "resource busy"},
    Win32Row{ERROR_USER_MAPPED_FILE, dos::kAccessDenied, "file mapped by a program"},
    Win32Row{ERROR_HANDLE_DISK_FULL, dos::kWriteError, "disk full"},
    Win32Row{ERROR_DISK_FULL, dos::kWriteError, "disk full"},
    Win32Row{kErrorDiskQuotaExceeded, dos::kWriteError, "quota exhausted"},
    Win32Row{ERROR_FILE_TOO_LARGE, dos::kWriteError, "file size limit"},
    Win32Row{ERROR_NOT_SUPPORTED, dos::kInvalidFunction, "operation not supported"},
    Win32Row{ERROR_CALL_NOT_IMPLEMENTED, dos::kInvalidFunction, "call not available"},
    Win32Row{ERROR_INVALID_PARAMETER, dos::kInvalidFunction, "call does not fit its object"},
    Win32Row{ERROR_NEGATIVE_SEEK, dos::kInvalidFunction, "position before the start"},
    Win32Row{ERROR_BAD_NETPATH, dos::kPathNotFound, "network path not found"},
    Win32Row{ERROR_BAD_NET_NAME, dos::kPathNotFound, "network name not found"},
    Win32Row{ERROR_FILENAME_EXCED_RANGE, dos::kPathNotFound, "name too long"},
    Win32Row{ERROR_INVALID_NAME, dos::kPathNotFound, "characters no name may hold"},
    Win32Row{ERROR_BAD_PATHNAME, dos::kPathNotFound, "malformed path"},
    Win32Row{ERROR_DIRECTORY, dos::kPathNotFound, "a directory part is not a directory"},
    Win32Row{ERROR_CANT_RESOLVE_FILENAME, dos::kPathNotFound, "too many links"},
    Win32Row{ERROR_DEV_NOT_EXIST, dos::kDriveNotReady, "no such device"},
    Win32Row{ERROR_NO_MEDIA_IN_DRIVE, dos::kDriveNotReady, "no medium"},
    Win32Row{ERROR_FILE_EXISTS, dos::kAccessDenied, "name already taken"},
    Win32Row{ERROR_ALREADY_EXISTS, dos::kAccessDenied, "name already taken"},
    Win32Row{ERROR_DIR_NOT_EMPTY, dos::kAccessDenied, "directory not empty"},
    Win32Row{ERROR_UNABLE_TO_REMOVE_REPLACED, dos::kAccessDenied, "replaced file held open"},
    Win32Row{ERROR_PRIVILEGE_NOT_HELD, dos::kAccessDenied, "operation not permitted"},
    Win32Row{ERROR_BROKEN_PIPE, dos::kWriteError, "reader gone"},
    Win32Row{ERROR_NO_DATA, dos::kWriteError, "pipe being closed"},
    Win32Row{ERROR_SEEK_ON_DEVICE, dos::kSeekError, "not seekable"},
    Win32Row{ERROR_NOT_ENOUGH_QUOTA, 203, "out of memory"},
    Win32Row{ERROR_IO_DEVICE, kByOperation, "device I/O failure"},
};

constexpr bool RowsAreDistinct() {
  for (std::size_t i = 0; i < kWin32Table.size(); ++i) {
    if (kWin32Table[i].error <= 31) return false;  // those are the DOS numbers themselves
    for (std::size_t j = i + 1; j < kWin32Table.size(); ++j) {
      if (kWin32Table[i].error == kWin32Table[j].error) return false;
    }
  }
  return true;
}
static_assert(RowsAreDistinct(), "an error code has two rows, or one of 1 to 31 has a row");

}  // namespace

bool IsDeviceFull(std::uint32_t error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
         error == kErrorDiskQuotaExceeded || error == ERROR_FILE_TOO_LARGE;
}

IoCode DosCodeFromWin32(std::uint32_t error, IoOp op) {
  if (error >= 1 && error <= 18) return static_cast<IoCode>(error);
  if (error >= 19 && error <= 31) return static_cast<IoCode>(error - 19 + 150);
  for (const Win32Row& row : kWin32Table) {
    if (row.error == error) return row.code == kByOperation ? FailureOf(op) : row.code;
  }
  return FailureOf(op);
}

}  // namespace qsh::platform
