// Temporary files on Windows: named, hidden, their owner's alone, and marked for deletion
// while they are open, so that they go with the process however it ends.
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/dos_codes.h"
#include "platform/temp_names.h"
#include "platform/windows/native.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

namespace windows {

bool SetDeleteMark(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

}  // namespace windows

using windows::Failure;
using windows::kNames;
using windows::Native;
using windows::OwnerOnly;
using windows::RandomForName;
using windows::SetDeleteMark;
using windows::WidePath;

namespace {

// The mark FILE_FLAG_DELETE_ON_CLOSE gives a file as it is made. Only FileDispositionInfoEx
// takes it off again (Windows 10 on; Wine has no such call): where setting it anew fails, the
// mark could never come off. The names of a later Windows than the one the build targets.
bool SetOnCloseMark(HANDLE h, bool on) {
  constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDelete = 0x1;
  constexpr DWORD kOnClose = 0x8;
  DWORD flags = kOnClose | (on ? kDelete : 0);
  return ::SetFileInformationByHandle(h, kFileDispositionInfoEx, &flags, sizeof flags) != 0;
}

// Whether temporary files are made with their mark, in one step: until the system shows that
// the mark cannot come off, after which the mark follows the creation.
bool g_marked_as_made = true;

}  // namespace

IoCode WindowsOs::CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) {
  handle = kNoHandle;
  Temp* slot = nullptr;
  for (Temp& temp : temps_) {
    if (slot == nullptr && temp.handle == kNoHandle) slot = &temp;
  }
  if (slot == nullptr) return dos::kTooManyOpenFiles;
  // Beside the file it stands in for, hidden. No sharing: nobody else opens it while the run
  // writes it; its owner alone may read it. WRITE_DAC and WRITE_OWNER, to give it the security
  // of the file it replaces. Marked for deletion as it is made, so that it goes with the
  // process however that ends; where that mark cannot come off for the rename, marked right
  // after (a process killed in between leaves an empty file that only its owner may open).
  OwnerOnly owner_only;
  HANDLE h = INVALID_HANDLE_VALUE;
  bool marked_as_made = false;
  std::string candidate;
  const IoCode code = MakeUnderFreshName(
      near_name, kNames, RandomForName,
      [&](const std::string& name) {
        std::wstring path;
        if (!WidePath(name, path)) return dos::kPathNotFound;
        for (;;) {
          marked_as_made = g_marked_as_made;
          h = ::CreateFileW(
              path.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER, 0, owner_only.get(),
              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | (marked_as_made ? FILE_FLAG_DELETE_ON_CLOSE : 0),
              nullptr);
          if (h == INVALID_HANDLE_VALUE) break;
          if (!marked_as_made) {
            SetDeleteMark(h, true);
            return dos::kOk;
          }
          if (SetOnCloseMark(h, true)) return dos::kOk;
          ::CloseHandle(h);  // empty, and gone with its handle
          g_marked_as_made = false;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return dos::kFileExists;
        return Failure(error, IoOp::kCreate);
      },
      candidate);
  if (code != dos::kOk) return code == dos::kFileExists ? dos::kAccessDenied : code;
  temp_name = candidate;
  handle = reinterpret_cast<Handle>(h);
  *slot = Temp{handle, marked_as_made, 0, false, nullptr};
  return dos::kOk;
}

bool WindowsOs::IsTemp(Handle h) const {
  return std::any_of(std::begin(temps_), std::end(temps_),
                     [h](const Temp& temp) { return temp.handle == h; });
}

bool WindowsOs::TakeDeleteMarkOff(Handle h) {
  for (Temp& temp : temps_) {
    if (temp.handle == h) {
      StopFlushes(h);
      temp.handle = kNoHandle;
      return temp.marked_as_made ? SetOnCloseMark(Native(h), false)
                                 : SetDeleteMark(Native(h), false);
    }
  }
  return true;
}

}  // namespace qsh::platform
