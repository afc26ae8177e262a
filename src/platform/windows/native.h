// What the Windows files share, and nothing outside them includes: handles, wide names and
// their forms, failures in the DOS numbering, the security the files are made with, Wine.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_codes.h"
#include "platform/os.h"
#include "platform/temp_names.h"
#include "platform/windows/seams.h"

namespace qsh::platform::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");
static_assert(sizeof(Handle) >= sizeof(HANDLE));

inline HANDLE Native(Handle h) {
  return reinterpret_cast<HANDLE>(h);
}

// break.cpp: the program's thread, held for the console control handler.

// The thread that makes the WindowsOs runs the program: the handler looks at it and cancels
// its calls from now on.
void HoldProgramThread();
// The thread that made the WindowsOs goes on to end the process (or the WindowsOs goes): from
// here on a break is answered without stopping it or cancelling its calls.
void ReleaseProgramThread();

// Whether a call failed because it was cancelled (CancelSynchronousIo, as the break handler
// does to the call the program waits in). The caller decides what that means: the break where
// one is pending, otherwise a cancel that came after the break was taken, and the call is made
// again.
inline bool Cancelled(DWORD error) {
  return error == ERROR_OPERATION_ABORTED;
}

// The DOS code of a failed call: the break for a call that the break cancelled.
IoCode Failure(DWORD error, IoOp op);

// process.cpp

// Ends the process with code, the console control handler still in place: a break that comes
// now changes nothing.
[[noreturn]] void EndProcess(std::uint32_t code);

// Whether the program runs under Wine, whose file APIs and security differ from Windows' in
// ways the file code must make up for (see OwnerOnly and Replace).
bool OnWine();

// names.cpp: names as the wide file APIs take them.

// Windows' limit for one component of a name, in UTF-16 units.
inline constexpr std::size_t kComponentUnits = 255;

// Windows counts a name component in UTF-16 units, Wine's Unix names in bytes of UTF-8 (and
// cut a longer name short without a word, which would take a fresh name's random end away).
inline constexpr NameRules kNames{"\\/:", kComponentUnits, kComponentUnits};

// A number for a fresh name, from the process, the clock and a count.
std::uint64_t RandomForName();

// The full form of a path; the path itself when it has none, or is in the \\?\ form, which
// is full as it stands (Wine's expansion would drop its trailing dots and spaces).
std::wstring Absolute(const std::wstring& path);

// A name as the wide file APIs take it. A NUL would shorten the name to another file's, and
// a component longer than any name can be is cut short by Wine to another file's name: such
// names designate no file (ERROR_FILENAME_EXCED_RANGE, 3, on Windows itself). Paths too long
// for the plain form take the \\?\ form.
bool WidePath(std::string_view name, std::wstring& path);

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// A name in the device namespace that is no path to a file on a volume: NUL, CON, COM1 (which
// the full path turns into \\.\NUL), a volume or disk itself, or a named pipe. Such names are
// never opened to look at them: opening a pipe connects to its server.
bool IsDeviceName(const std::wstring& full);

// A \\?\ path in its plain form where that form names the same file: short enough, and
// left as it is by the system's expansion (which would turn "nul.txt" into a device or drop
// trailing dots).
std::wstring Plain(const std::wstring& path);

// The \\?\ form of a path, which the system takes as it stands: no trailing dots or spaces
// dropped, no length limit. A path in that form already is kept as it was typed.
std::wstring ExactForm(const std::wstring& path);

std::optional<FileId> IdOf(HANDLE h);

// The identity of what path names now; with FILE_FLAG_OPEN_REPARSE_POINT, of a link itself.
std::optional<FileId> IdOfName(const std::wstring& path, DWORD flags);

// files.cpp

bool IsDisk(HANDLE h);

// Empties the file h has open, from its start.
void Empty(HANDLE h);

// temp_files.cpp

bool SetDeleteMark(HANDLE h, bool on);

// security.cpp: who may reach the files the program makes.

// Security attributes that let the user this process runs as, alone, at a new file; null
// attributes (the directory's inherited ones) when they cannot be made.
//
// On Windows: a protected DACL that grants that user full access. Wine keeps a file's access in
// its Unix mode bits and maps an entry for the owner to both the user and the group bits (so
// the Windows form comes out 0750); an entry for an owner that is not the user maps to the user
// bits alone. Local System, the owner Wine then records, is never the user: the file comes out
// 0600, and every later look at it reads its owner and access back from those bits.
class OwnerOnly {
 public:
  OwnerOnly();
  ~OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Whether the user this process runs as owns the file at path.
bool OwnedByUser(const std::wstring& path);

// What a replaced file had that the result takes over: attributes, creation time and
// security, read while it still has its name.
class ReplacedAccess {
 public:
  explicit ReplacedAccess(const std::wstring& target);
  ~ReplacedAccess();
  ReplacedAccess(const ReplacedAccess&) = delete;
  ReplacedAccess& operator=(const ReplacedAccess&) = delete;

  // Taken over by the complete file h, as ReplaceFileW merges them (and the fallbacks after a
  // failed one, and Wine's, do not). Where the security cannot be set, h keeps its own, which
  // lets its owner alone at it.
  void TakeOver(HANDLE h) const;

 private:
  bool basic_known_ = false;
  FILE_BASIC_INFO basic_{};
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PSID owner_ = nullptr;  // these three point into descriptor_
  PSID group_ = nullptr;
  PACL dacl_ = nullptr;
};

}  // namespace qsh::platform::windows
