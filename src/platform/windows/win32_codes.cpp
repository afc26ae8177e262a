#include "platform/windows/win32_codes.h"

#include <windows.h>

#include <array>

#include "platform/error_table.h"

namespace qsh::platform {

namespace {

// Not in every SDK's headers.
inline constexpr DWORD kErrorDiskQuotaExceeded = 1295;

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
//   UNABLE_TO_REMOVE_REPLACED 1175,   5  the replaced file is held open by another program,
//   UNABLE_TO_MOVE_REPLACEMENT 1176,       or the result cannot take its name (what is left
//   UNABLE_TO_MOVE_REPLACEMENT_2 1177      is put right first, see Replace)
//   PRIVILEGE_NOT_HELD 1314           5  EPERM
//   BROKEN_PIPE 109, NO_DATA 232    101  EPIPE
//   SEEK_ON_DEVICE 132              156  ESPIPE
//   NOT_ENOUGH_QUOTA 1816           203  ENOMEM (ERROR_NOT_ENOUGH_MEMORY is 8, kept as 8)
//   IO_DEVICE 1117, others       by op  read 100, write and console 101, everything else 162
constexpr std::array kWin32Table{
    ErrorRow{ERROR_SHARING_VIOLATION, dos::kAccessDenied, "file in use"},
    ErrorRow{ERROR_LOCK_VIOLATION, dos::kAccessDenied, "region locked"},
    ErrorRow{ERROR_BUSY, dos::kAccessDenied, "resource busy"},
    ErrorRow{ERROR_USER_MAPPED_FILE, dos::kAccessDenied, "file mapped by a program"},
    ErrorRow{ERROR_HANDLE_DISK_FULL, dos::kWriteError, "disk full"},
    ErrorRow{ERROR_DISK_FULL, dos::kWriteError, "disk full"},
    ErrorRow{kErrorDiskQuotaExceeded, dos::kWriteError, "quota exhausted"},
    ErrorRow{ERROR_FILE_TOO_LARGE, dos::kWriteError, "file size limit"},
    ErrorRow{ERROR_NOT_SUPPORTED, dos::kInvalidFunction, "operation not supported"},
    ErrorRow{ERROR_CALL_NOT_IMPLEMENTED, dos::kInvalidFunction, "call not available"},
    ErrorRow{ERROR_INVALID_PARAMETER, dos::kInvalidFunction, "call does not fit its object"},
    ErrorRow{ERROR_NEGATIVE_SEEK, dos::kInvalidFunction, "position before the start"},
    ErrorRow{ERROR_BAD_NETPATH, dos::kPathNotFound, "network path not found"},
    ErrorRow{ERROR_BAD_NET_NAME, dos::kPathNotFound, "network name not found"},
    ErrorRow{ERROR_FILENAME_EXCED_RANGE, dos::kPathNotFound, "name too long"},
    ErrorRow{ERROR_INVALID_NAME, dos::kPathNotFound, "characters no name may hold"},
    ErrorRow{ERROR_BAD_PATHNAME, dos::kPathNotFound, "malformed path"},
    ErrorRow{ERROR_DIRECTORY, dos::kPathNotFound, "a directory part is not a directory"},
    ErrorRow{ERROR_CANT_RESOLVE_FILENAME, dos::kPathNotFound, "too many links"},
    ErrorRow{ERROR_DEV_NOT_EXIST, dos::kDriveNotReady, "no such device"},
    ErrorRow{ERROR_NO_MEDIA_IN_DRIVE, dos::kDriveNotReady, "no medium"},
    ErrorRow{ERROR_FILE_EXISTS, dos::kAccessDenied, "name already taken"},
    ErrorRow{ERROR_ALREADY_EXISTS, dos::kAccessDenied, "name already taken"},
    ErrorRow{ERROR_DIR_NOT_EMPTY, dos::kAccessDenied, "directory not empty"},
    ErrorRow{ERROR_UNABLE_TO_REMOVE_REPLACED, dos::kAccessDenied, "replaced file held open"},
    ErrorRow{ERROR_UNABLE_TO_MOVE_REPLACEMENT, dos::kAccessDenied, "result cannot take the name"},
    ErrorRow{ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, dos::kAccessDenied, "result cannot take the name"},
    ErrorRow{ERROR_PRIVILEGE_NOT_HELD, dos::kAccessDenied, "operation not permitted"},
    ErrorRow{ERROR_BROKEN_PIPE, dos::kWriteError, "reader gone"},
    ErrorRow{ERROR_NO_DATA, dos::kWriteError, "pipe being closed"},
    ErrorRow{ERROR_SEEK_ON_DEVICE, dos::kSeekError, "not seekable"},
    ErrorRow{ERROR_NOT_ENOUGH_QUOTA, dos::kHeapOverflow, "out of memory"},
    ErrorRow{ERROR_IO_DEVICE, kByOperation, "device I/O failure"},
};

constexpr bool NoneIsADosNumber() {
  for (const ErrorRow& row : kWin32Table) {
    if (row.error <= 31) return false;  // those are the DOS numbers themselves
  }
  return true;
}
static_assert(RowsAreDistinct(kWin32Table), "an error code has two rows");
static_assert(NoneIsADosNumber(), "one of the codes 1 to 31 has a row");

}  // namespace

bool IsDeviceFull(std::uint32_t error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
         error == kErrorDiskQuotaExceeded || error == ERROR_FILE_TOO_LARGE;
}

IoCode DosCodeFromWin32(std::uint32_t error, IoOp op) {
  if (error >= 1 && error <= 18) return static_cast<IoCode>(error);
  if (error >= 19 && error <= 31) return static_cast<IoCode>(dos::kWriteProtected + (error - 19));
  return DosCodeByTable(kWin32Table, error, op);
}

}  // namespace qsh::platform
