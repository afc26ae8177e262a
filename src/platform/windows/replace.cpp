// A complete result in the place of the file it replaces, on Windows: ReplaceFileW through a
// backup name, so that whatever step fails the replaced file is somewhere known; under Wine a
// rename over it through the open file.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_codes.h"
#include "platform/temp_names.h"
#include "platform/windows/native.h"
#include "platform/windows/seams.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

using windows::Absolute;
using windows::Empty;
using windows::Failure;
using windows::IdOf;
using windows::kNames;
using windows::Native;
using windows::OnWine;
using windows::RandomForName;
using windows::ReplacedAccess;
using windows::SetDeleteMark;
using windows::Utf8;
using windows::Wide;
using windows::WidePath;

namespace {

// Gives the file h has open the name destination in one step, replacing what has it.
bool RenameOpenFile(HANDLE h, const std::wstring& destination) {
  const std::size_t bytes = destination.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, destination.c_str(), bytes + sizeof(wchar_t));
  return ::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) !=
         0;
}

}  // namespace

// What a failed ReplaceFileW left, put right by what is where rather than by its code:
// 1175 (the replaced file could not be moved: both keep their names), 1176 (the result could
// not take the name: with a backup name given, both keep theirs) and 1177 (the replaced file
// is under the backup name, the result under its own). The result that already stands under
// target is a success; the replaced file under target is the failure that leaves it as it
// was; with target empty the result is moved in (a success), else the replaced file back (a
// failure). Should neither move, the replaced file stays under the backup name, where the
// caller's removal of the temporary file cannot reach it.
IoCode SettleFailedReplace(std::uint32_t error, const std::wstring& temp,
                           const std::wstring& target, const std::wstring& backup,
                           std::optional<FileId> result, std::optional<FileId> replaced) {
  const IoCode failure = Failure(error, IoOp::kRename);
  const std::optional<FileId> now = IdAt(target);
  const std::optional<FileId> backed_up = IdAt(backup);
  if (now && now == result) {
    if (backed_up && backed_up == replaced) ::DeleteFileW(backup.c_str());
    return dos::kOk;
  }
  if (now) return failure;
  if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    if (backed_up && backed_up == replaced) ::DeleteFileW(backup.c_str());
    return dos::kOk;
  }
  if (backed_up && backed_up == replaced) {
    ::MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    return failure;
  }
  // The replaced file is nowhere: the result is the only copy, and goes where the caller will
  // not remove it.
  ::MoveFileExW(temp.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH);
  return failure;
}

IoCode ReplaceThroughBackup(const std::wstring& temp, const std::wstring& target,
                            std::optional<FileId> result) {
  // The replaced file goes to a backup name rather than away, so that whatever step fails,
  // it is still somewhere known and can be put back.
  const std::optional<FileId> replaced = IdAt(target);
  const std::wstring backup = Absolute(Wide(TempNameBeside(Utf8(target), kNames, RandomForName())));
  // Access list errors may be ignored: the result already carries the replaced file's security,
  // or the owner-only list it was made with, never more.
  if (::ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                     nullptr)) {
    ::DeleteFileW(backup.c_str());
    return dos::kOk;
  }
  return SettleFailedReplace(::GetLastError(), temp, target, backup, result, replaced);
}

IoCode WindowsOs::Replace(Handle h, std::string_view temp_name, std::string_view target) {
  std::wstring source;
  std::wstring destination;
  const bool named = WidePath(temp_name, source) && WidePath(target, destination);
  // On the disk before it takes the name, the flushes beside the run over (their handle would
  // keep it from moving) and none of their failures lost.
  const DWORD beside = StopFlushes(h);
  IoCode code = named ? dos::kOk : dos::kPathNotFound;
  if (code == dos::kOk && beside != ERROR_SUCCESS) code = Failure(beside, IoOp::kClose);
  if (code == dos::kOk && !::FlushFileBuffers(Native(h))) {
    code = Failure(::GetLastError(), IoOp::kClose);
  }
  if (code != dos::kOk) {
    Close(h);
    return code;
  }
  // In full: Wine's calls find no directory for a name without one.
  source = Absolute(source);
  destination = Absolute(destination);
  if (OnWine()) {
    // Wine's ReplaceFileW keeps nothing of the replaced file and removes it before the result
    // has its name (a name that another differing only in case then takes is lost for good).
    // A rename over it is one step there, as on Linux, made through the open file right after
    // its mark comes off (Wine's rename takes a millisecond or more: a process killed then
    // leaves the file under its hidden name, its owner's alone). The replaced file's access
    // comes on only in place. Should the rename fail, the mark goes back on the emptied file,
    // which then goes with its handle.
    // From the moment the result may take the name a request to end is dropped, as the run
    // time drops it once the result stands: there is no later check to take it at. A break is
    // dropped then too, so this thread takes no SIGINT either: Wine's handler for it, which
    // allocates, corrupted the heap now and then where it cut into this thread's own
    // allocations (32-bit Wine, 2 runs in 1800 with a Ctrl-C just after the rename).
    const ReplacedAccess replaced(destination);
    IgnoreEndRequestsUnderWine();
    HoldInterruptsOnThisThread();
    DWORD error = ERROR_SUCCESS;
    if (!TakeDeleteMarkOff(h) || !RenameOpenFile(Native(h), destination)) {
      error = ::GetLastError();
      Empty(Native(h));
      SetDeleteMark(Native(h), true);
    } else {
      replaced.TakeOver(Native(h));
    }
    ::CloseHandle(Native(h));
    return error == ERROR_SUCCESS ? dos::kOk : Failure(error, IoOp::kRename);
  }
  ReplacedAccess(destination).TakeOver(Native(h));
  const std::optional<FileId> result = IdOf(Native(h));
  // ReplaceFileW opens the file by its name: closed first, its mark off.
  const bool unmarked = TakeDeleteMarkOff(h);
  const DWORD error = ::GetLastError();
  if (!::CloseHandle(Native(h)) && unmarked) return Failure(::GetLastError(), IoOp::kClose);
  if (!unmarked) return Failure(error, IoOp::kRename);
  return ReplaceThroughBackup(source, destination, result);
}

}  // namespace qsh::platform
