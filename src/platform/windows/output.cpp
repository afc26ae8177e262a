// Where the output goes on Windows, found before the run: a device, a new file at the end of
// its links, or a regular file under the name that is its own.
#include <windows.h>
// After windows.h, which it builds on.
#include <winioctl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos_codes.h"
#include "platform/windows/native.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

using windows::Absolute;
using windows::ExactForm;
using windows::Failure;
using windows::IdOf;
using windows::IdOfName;
using windows::IsDeviceName;
using windows::IsDisk;
using windows::OnWine;
using windows::OwnedByUser;
using windows::Plain;
using windows::Utf8;
using windows::WidePath;

namespace {

// The name of the file h has open, in its own directory and its own spelling: links followed
// to their last target, an 8.3 alias or another case written as the file's own name. Wine's
// answer holds at most MAX_PATH units; past it, the file's path on its volume is joined to the
// volume of the name it was opened by.
std::optional<std::wstring> OwnName(HANDLE h, const std::wstring& opened_as) {
  std::wstring final(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) break;
    if (n < final.size()) {
      final.resize(n);
      return Plain(final);
    }
    final.assign(n + 1, L'\0');
  }
  alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + 65536];
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  wchar_t volume[MAX_PATH + 1];
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, info, sizeof buffer - sizeof(wchar_t)) ||
      !::GetVolumePathNameW(opened_as.c_str(), volume, MAX_PATH + 1)) {
    return std::nullopt;
  }
  std::wstring path(info->FileName, info->FileNameLength / sizeof(wchar_t));
  std::wstring root(volume);
  if (root.ends_with(L'\\') && path.starts_with(L'\\')) root.pop_back();
  return Plain(root + path);
}

// The name under which a result replaces the regular file h, opened as path (full in full
// form): a name proved to lead to that very file, by its identity. The file's own name where
// the system's answer does (Wine drops trailing dots and spaces from it, and past MAX_PATH
// gives a path on another drive); else the exact form of the name typed, where that leads
// to the file itself rather than through a link to it; none otherwise.
std::optional<std::wstring> NameThatDesignates(HANDLE h, const std::wstring& path,
                                               const std::wstring& full) {
  const std::optional<FileId> id = IdOf(h);
  if (!id) return std::nullopt;
  if (const std::optional<std::wstring> own = OwnName(h, full);
      own && IdOfName(*own, 0) == id && IdOfName(*own, FILE_FLAG_OPEN_REPARSE_POINT) == id) {
    return own;
  }
  const std::wstring exact = ExactForm(path);
  if (IdOfName(exact, FILE_FLAG_OPEN_REPARSE_POINT) == id) return exact;
  return std::nullopt;
}

// What a symbolic link names, for a link whose target is missing. Absolute targets come in
// the \??\ form of the object manager; relative ones are taken from the link's directory.
struct SymbolicLinkBuffer {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  ULONG flags;
  wchar_t path[1];
};
constexpr ULONG kSymbolicLinkRelative = 1;

std::optional<std::wstring> LinkTarget(const std::wstring& link) {
  const HANDLE h = ::CreateFileW(
      link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  alignas(SymbolicLinkBuffer) unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  const bool read = ::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer,
                                      &got, nullptr) != 0;
  ::CloseHandle(h);
  const auto* data = reinterpret_cast<const SymbolicLinkBuffer*>(buffer);
  if (!read || got < offsetof(SymbolicLinkBuffer, path) || data->tag != IO_REPARSE_TAG_SYMLINK ||
      offsetof(SymbolicLinkBuffer, path) + data->substitute_offset + data->substitute_length >
          got) {
    return std::nullopt;
  }
  std::wstring target(data->path + data->substitute_offset / sizeof(wchar_t),
                      data->substitute_length / sizeof(wchar_t));
  if (target.starts_with(L"\\??\\")) return L"\\\\?\\" + target.substr(4);
  if ((data->flags & kSymbolicLinkRelative) == 0) return target;
  const std::size_t slash = link.find_last_of(L"\\/");
  return Absolute(link.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + target);
}

// Where a file named by path is to be made: the last target of a chain of symbolic links
// whose end is missing, or path itself.
std::wstring PlaceOfNewFile(const std::wstring& path) {
  std::wstring place = path;
  for (int hop = 0; hop < 32; ++hop) {
    std::optional<std::wstring> next = LinkTarget(place);
    if (!next) break;
    place = std::move(*next);
  }
  return place;
}

}  // namespace

IoCode WindowsOs::FindOutput(std::string_view name, OutputPlace& place) {
  place = OutputPlace{OutputKind::kNew, std::string(name)};
  std::wstring path;
  if (name.empty() || !WidePath(name, path)) return dos::kOk;  // Create says why
  const std::wstring full = Absolute(path);
  if (IsDeviceName(full)) {
    place.kind = OutputKind::kDevice;
    return dos::kOk;
  }
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      const std::wstring target = PlaceOfNewFile(full);
      if (target != full) place.path = Utf8(Plain(target));
    }
    return dos::kOk;
  }
  if (!IsDisk(h)) {
    ::CloseHandle(h);
    place.kind = OutputKind::kDevice;
    return dos::kOk;
  }
  FILE_BASIC_INFO basic{};
  const bool known = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
  const std::optional<std::wstring> own = NameThatDesignates(h, path, full);
  ::CloseHandle(h);
  if (!known) return Failure(::GetLastError(), IoOp::kOpen);
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    place.kind = OutputKind::kDevice;  // no regular file: OpenDevice refuses it
    return dos::kOk;
  }
  // A file that may not be written (read-only, or refused by its access list; Wine run by
  // root would write a read-only file) is refused before the run.
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return dos::kAccessDenied;
  const HANDLE writable = ::CreateFileW(path.c_str(), FILE_WRITE_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
  if (writable == INVALID_HANDLE_VALUE) return Failure(::GetLastError(), IoOp::kCreate);
  ::CloseHandle(writable);
  // No name is known to lead to this very file: the result could only go to another one.
  if (!own) return dos::kAccessDenied;
  // Wine makes every file its process's user's own and sets no other owner: a result in
  // the place of someone else's file would leave them without it (root's run would give it
  // root's, and their access none).
  if (OnWine() && !OwnedByUser(*own)) return dos::kAccessDenied;
  place.kind = OutputKind::kRegular;
  place.path = Utf8(*own);
  return dos::kOk;
}

}  // namespace qsh::platform
