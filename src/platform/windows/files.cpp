// Files on Windows, through the wide APIs: opened, made, read, written, emptied and removed,
// each failure in the DOS numbering.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/break_latch.h"
#include "platform/dos_codes.h"
#include "platform/windows/native.h"
#include "platform/windows/seams.h"
#include "platform/windows/win32_codes.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

namespace windows {

bool IsDisk(HANDLE h) {
  return ::GetFileType(h) == FILE_TYPE_DISK;
}

void Empty(HANDLE h) {
  LARGE_INTEGER start{};
  if (::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
}

}  // namespace windows

using windows::Cancelled;
using windows::Empty;
using windows::Failure;
using windows::IdOf;
using windows::IsDisk;
using windows::Native;
using windows::OwnerOnly;
using windows::SetDeleteMark;
using windows::WidePath;

namespace {

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

IoCode WindowsOs::OpenRead(std::string_view name, Handle& handle) {
  handle = kNoHandle;
  if (name.empty()) return dos::kFileNotFound;
  std::wstring path;
  if (!WidePath(name, path)) return dos::kPathNotFound;
  // Others may go on reading, writing, renaming or deleting it while the run reads it.
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Windows refuses to open a directory as a file; it is no input file, as on DOS.
    if (error == ERROR_ACCESS_DENIED && IsDirectory(path)) return dos::kFileNotFound;
    return Failure(error, IoOp::kOpen);
  }
  if (!IsDisk(h)) {
    // A device (NUL, CON, COM1) or a pipe is no input file either.
    ::CloseHandle(h);
    return dos::kFileNotFound;
  }
  handle = reinterpret_cast<Handle>(h);
  return dos::kOk;
}

IoCode WindowsOs::Create(std::string_view name, NewFile access, Handle& handle) {
  handle = kNoHandle;
  std::wstring path;
  if (name.empty() || !WidePath(name, path)) return dos::kPathNotFound;
  // Only anew: a name that is taken (a dangling link included) is never emptied. DELETE, so
  // that Discard can remove this very file. A file for its owner only gets security that
  // lets its owner alone at it.
  OwnerOnly owner_only;
  SECURITY_ATTRIBUTES* security = access == NewFile::kPrivate ? owner_only.get() : nullptr;
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, security,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                       (error == ERROR_ACCESS_DENIED && IsDirectory(path));
    return taken ? dos::kFileExists : Failure(error, IoOp::kCreate);
  }
  handle = reinterpret_cast<Handle>(h);
  return dos::kOk;
}

IoCode WindowsOs::OpenDevice(std::string_view name, Handle& handle) {
  handle = kNoHandle;
  std::wstring path;
  if (name.empty() || !WidePath(name, path)) return dos::kPathNotFound;
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failure(::GetLastError(), IoOp::kCreate);
  if (IsDisk(h)) {
    // A file on a volume, or a volume itself, is never written through.
    ::CloseHandle(h);
    return dos::kAccessDenied;
  }
  handle = reinterpret_cast<Handle>(h);
  return dos::kOk;
}

IoCode WindowsOs::Size(Handle h, std::int64_t& size) {
  LARGE_INTEGER value{};
  if (!::GetFileSizeEx(Native(h), &value)) {
    return Failure(::GetLastError(), IoOp::kSize);
  }
  size = value.QuadPart;
  return dos::kOk;
}

IoCode WindowsOs::Seek(Handle h, std::int64_t position) {
  // A pipe or device has no position; Windows would report success and mean nothing.
  if (!IsDisk(Native(h))) {
    return ::GetFileType(Native(h)) == FILE_TYPE_UNKNOWN ? dos::kInvalidHandle : dos::kSeekError;
  }
  LARGE_INTEGER to{};
  to.QuadPart = position;
  if (!::SetFilePointerEx(Native(h), to, nullptr, FILE_BEGIN)) {
    return Failure(::GetLastError(), IoOp::kSeek);
  }
  return dos::kOk;
}

IoCode WindowsOs::Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  for (;;) {
    DWORD r = 0;
    if (::ReadFile(Native(h), buffer, n, &r, nullptr)) {
      got = r;
      return dos::kOk;
    }
    const DWORD error = ::GetLastError();
    got = r;
    // The end of the file, or of a pipe whose writer is gone.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return dos::kOk;
    if (Cancelled(error)) {
      if (BreakPending()) return dos::kBreak;
      if (r > 0) return dos::kOk;
      continue;
    }
    return Failure(error, IoOp::kRead);
  }
}

IoCode WindowsOs::Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) {
  put = 0;
  for (;;) {
    DWORD w = 0;
    if (::WriteFile(Native(h), buffer, n, &w, nullptr)) {
      put = w;
      Written(h, w);
      return dos::kOk;
    }
    const DWORD error = ::GetLastError();
    put = w;
    if (Cancelled(error)) {
      if (BreakPending()) return dos::kBreak;
      if (w > 0) return dos::kOk;
      continue;
    }
    // A full device stores nothing more; the caller sees the bytes stored, as on DOS.
    if (IsDeviceFull(error)) return dos::kOk;
    return Failure(error, IoOp::kWrite);
  }
}

IoCode WindowsOs::Truncate(Handle h) {
  if (!IsDisk(Native(h))) {
    return ::GetFileType(Native(h)) == FILE_TYPE_UNKNOWN ? dos::kInvalidHandle : dos::kSeekError;
  }
  if (!::SetEndOfFile(Native(h))) return Failure(::GetLastError(), IoOp::kTruncate);
  return dos::kOk;
}

void WindowsOs::Reserve(Handle, std::int64_t) {
  // No hint: space Windows sets aside beyond the end (FileAllocationInfo) is not given back
  // by every file system when the program dies, and the runs must hold no more than their
  // bytes after a failure.
}

IoCode WindowsOs::Close(Handle h) {
  if (IsTemp(h)) {
    StopFlushes(h);
    // A temporary file closed without Replace is thrown away: the run removes it itself, and
    // until then it holds nothing.
    Empty(Native(h));
    TakeDeleteMarkOff(h);
  }
  if (::CloseHandle(Native(h))) return dos::kOk;
  return Failure(::GetLastError(), IoOp::kClose);
}

bool WindowsOs::SameFile(Handle h, std::string_view name) {
  std::wstring path;
  if (!WidePath(name, path)) return false;
  const std::optional<FileId> named = IdAt(path);
  return named && named == IdOf(Native(h));
}

IoCode WindowsOs::Remove(std::string_view name) {
  std::wstring path;
  if (!WidePath(name, path)) return dos::kPathNotFound;
  if (::DeleteFileW(path.c_str())) return dos::kOk;
  return Failure(::GetLastError(), IoOp::kRemove);
}

void WindowsOs::Discard(Handle h, std::string_view name) {
  // Its other handle would keep the file from going.
  StopFlushes(h);
  if (IsDisk(Native(h))) {
    // The very file h has open goes; reached through another name, it is emptied instead.
    if (!SameFile(h, name) || !SetDeleteMark(Native(h), true)) Empty(Native(h));
  }
  Close(h);
}

}  // namespace qsh::platform
