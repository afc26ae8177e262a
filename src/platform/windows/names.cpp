// Names on Windows: UTF-8 names as the wide file APIs take them, their full, plain and exact
// forms, and the identity of the file a name leads to.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf16.h"
#include "platform/windows/native.h"
#include "platform/windows/seams.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

namespace windows {

namespace {

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  // The length test comes first, so the comparison never reads past the end of a shorter text.
  return text.size() >= prefix.size() &&
         ::CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::uint64_t RandomForName() {
  static std::uint32_t counter = 0;
  const std::uint32_t seed = ::GetCurrentProcessId() * 2654435761u ^ ::GetTickCount();
  // The count keeps calls within one clock tick apart. The sum wraps at 32 bits, so the upper half
  // of the result is zero.
  return seed + 0x9E3779B9u * ++counter;
}

std::wstring Absolute(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\")) return path;
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // The first call's size includes the terminating NUL, the second's length does not. A length
  // that reaches the size means the full form grew in between, and the buffer holds no usable
  // path.
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

bool WidePath(std::string_view name, std::wstring& path) {
  if (name.find('\0') != std::string_view::npos) return false;
  std::u16string wide;
  if (!Utf16FromUtf8(name, wide)) return false;
  std::size_t component = 0;
  for (const char16_t unit : wide) {
    // Each separator starts the count again: a component of 255 units passes, one of 256 is
    // refused.
    component = unit == u'\\' || unit == u'/' ? 0 : component + 1;
    if (component > kComponentUnits) return false;
  }
  path.assign(wide.begin(), wide.end());
  // MAX_PATH is 260, so 247 units stay plain and 248 take the long form, which must start from a
  // full path because the system expands nothing in it.
  if (path.size() < MAX_PATH - 12 || path.starts_with(L"\\\\?\\")) return true;
  const std::wstring full = Absolute(path);
  if (full.starts_with(L"\\\\")) {
    // Both leading backslashes give way to the prefix: \\server\share\f becomes
    // \\?\UNC\server\share\f.
    path = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    path = L"\\\\?\\" + full;
  }
  return true;
}

std::wstring Wide(std::string_view utf8) {
  std::u16string wide;
  // The result is ignored, unlike in WidePath: bytes that are no UTF-8 come out as U+FFFD.
  Utf16FromUtf8(utf8, wide);
  return std::wstring(wide.begin(), wide.end());
}

std::string Utf8(std::wstring_view wide) {
  return Utf8FromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

bool IsDeviceName(const std::wstring& full) {
  if (!full.starts_with(L"\\\\.\\") && !full.starts_with(L"\\\\?\\")) return false;
  const std::wstring_view rest = std::wstring_view(full).substr(4);
  // \\.\NUL leaves NUL, with no backslash, and is a device; \\?\C:\a.txt leaves C:\a.txt and is a
  // path. Pipe names hold a backslash too, hence their own test.
  return rest.find(L'\\') == std::wstring_view::npos || StartsWithNoCase(rest, L"pipe\\");
}

std::wstring Plain(const std::wstring& path) {
  std::wstring plain;
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + path.substr(8);
  } else if (path.starts_with(L"\\\\?\\") && path.size() > 6 && path[5] == L':') {
    plain = path.substr(4);
  } else {
    return path;
  }
  // The limit matches WidePath's, so a plain form returned here is not lengthened again there.
  if (plain.size() >= MAX_PATH - 12 || Absolute(plain) != plain) return path;
  return plain;
}

std::wstring ExactForm(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\")) return path;
  const std::wstring full = Absolute(path);
  // Device forms must leave before the next test, which would take the two backslashes of \\.\NUL
  // for a server's name.
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::optional<FileId> IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Two empty results compare equal, so callers must check that an identity was found before they
  // compare it.
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<FileId> IdOfName(const std::wstring& path, DWORD flags) {
  // Opening for no access at all conflicts with no sharing mode; directories open too.
  const HANDLE h =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileId> id = IdOf(h);
  ::CloseHandle(h);
  return id;
}

}  // namespace windows

using windows::Absolute;
using windows::IdOfName;
using windows::Utf8;
using windows::Wide;

std::optional<FileId> IdAt(std::wstring_view path) {
  // Without flags a link is followed, so this is the identity of its target.
  return IdOfName(std::wstring(path), 0);
}

std::string WindowsOs::FullPath(std::string_view name) {
  // Without a result the name alone is kept: the runs take only its name and extension.
  return Utf8(Absolute(Wide(name.empty() ? std::string_view(".") : name)));
}

}  // namespace qsh::platform
