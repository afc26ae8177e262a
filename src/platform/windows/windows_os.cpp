#include "platform/windows/windows_os.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/argument_spans.h"
#include "platform/break_latch.h"
#include "platform/code_address.h"
#include "platform/cp437.h"
#include "platform/dos_codes.h"
#include "platform/temp_names.h"
#include "platform/utf16.h"
#include "platform/windows/win32_codes.h"

namespace qsh::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");
static_assert(sizeof(Handle) >= sizeof(HANDLE));

HANDLE Native(Handle h) {
  return reinterpret_cast<HANDLE>(h);
}

// A real handle of the thread that runs the program, for the handler to look at and cancel
// the calls of, for as long as it runs the program; null once it goes on to end the process.
// The lock keeps the handler from suspending it then: a thread suspended while it ends the
// process, its suspender ended with the other threads, is never resumed (Wine hangs so).
SRWLOCK g_main_lock = SRWLOCK_INIT;
HANDLE g_main_thread = nullptr;

// Where the program's thread was, stopped for as long as it takes to read it.
std::uint32_t WhereTheProgramIs() {
  std::uint32_t offset = kOutsideOurCode;
  ::AcquireSRWLockExclusive(&g_main_lock);
  if (g_main_thread != nullptr && ::SuspendThread(g_main_thread) != static_cast<DWORD>(-1)) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (::GetThreadContext(g_main_thread, &context)) {
#if defined(_M_X64) || defined(__x86_64__)
      offset = OffsetInOurCode(static_cast<std::uintptr_t>(context.Rip));
#elif defined(_M_IX86) || defined(__i386__)
      offset = OffsetInOurCode(static_cast<std::uintptr_t>(context.Eip));
#endif
    }
    ::ResumeThread(g_main_thread);
  }
  ::ReleaseSRWLockExclusive(&g_main_lock);
  return offset;
}

// Cancels the blocking call of the program's thread; false once it no longer runs the program.
bool CancelTheProgramsCall() {
  ::AcquireSRWLockExclusive(&g_main_lock);
  const bool running = g_main_thread != nullptr;
  if (running) ::CancelSynchronousIo(g_main_thread);
  ::ReleaseSRWLockExclusive(&g_main_lock);
  return running;
}

// The thread that made the WindowsOs goes on to end the process (or the WindowsOs goes): from
// here on a break is answered without stopping it or cancelling its calls.
void ReleaseProgramThread() {
  ::AcquireSRWLockExclusive(&g_main_lock);
  if (g_main_thread != nullptr) ::CloseHandle(g_main_thread);
  g_main_thread = nullptr;
  ::ReleaseSRWLockExclusive(&g_main_lock);
}

}  // namespace

void EndProcess(std::uint32_t code) {
  ReleaseProgramThread();
  // Every file is closed and every line written. ExitProcess would detach the DLLs while the
  // other threads are gone, and a break's thread that Wine starts then crashes the process
  // (a 32-bit one, now and then): the process ends here, in one step, with all its threads.
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);
}

// Ctrl-C and Ctrl-Break arrive on a new thread. The program's thread is stopped for as long
// as it takes to read where it was, then the break waits for the program's next check.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  NoteBreak(WhereTheProgramIs());
  // A console write blocked on a full pipe would never come back to see the break: cancel
  // the program's blocking call until it has taken the break (or for two seconds, after
  // which it is computing or gone). A call cancelled after that is simply made again.
  for (int i = 0; i < 200 && BreakPending() && CancelTheProgramsCall(); ++i) ::Sleep(10);
  return TRUE;
}

namespace {

// What a failed call that a break may have cancelled means: the break, or nothing (make the
// call again) when the cancel came after the break was taken.
bool Cancelled(DWORD error) {
  return error == ERROR_OPERATION_ABORTED;
}

// The DOS code of a failed call: the break for a call that the break cancelled.
IoCode Failure(DWORD error, IoOp op) {
  if (Cancelled(error) && BreakPending()) return dos::kBreak;
  return DosCodeFromWin32(error, op);
}

// The full form of a path; the path itself when it has none, or is in the \\?\ form, which
// is full as it stands (Wine's expansion would drop its trailing dots and spaces).
std::wstring Absolute(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\")) return path;
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

// Windows' limit for one component of a name, in UTF-16 units.
constexpr std::size_t kComponentUnits = 255;

// A name as the wide file APIs take it. A NUL would shorten the name to another file's, and
// a component longer than any name can be is cut short by Wine to another file's name: such
// names designate no file (ERROR_FILENAME_EXCED_RANGE, 3, on Windows itself). Paths too long
// for the plain form take the \\?\ form.
bool WidePath(std::string_view name, std::wstring& path) {
  if (name.find('\0') != std::string_view::npos) return false;
  std::u16string wide;
  if (!Utf16FromUtf8(name, wide)) return false;
  std::size_t component = 0;
  for (const char16_t unit : wide) {
    component = unit == u'\\' || unit == u'/' ? 0 : component + 1;
    if (component > kComponentUnits) return false;
  }
  path.assign(wide.begin(), wide.end());
  if (path.size() < MAX_PATH - 12 || path.starts_with(L"\\\\?\\")) return true;
  const std::wstring full = Absolute(path);
  if (full.starts_with(L"\\\\")) {
    path = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    path = L"\\\\?\\" + full;
  }
  return true;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsDisk(HANDLE h) {
  return ::GetFileType(h) == FILE_TYPE_DISK;
}

bool SetDeleteMark(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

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

// Empties the file h has open, from its start.
void Empty(HANDLE h) {
  LARGE_INTEGER start{};
  if (::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
}

// Whether the program runs under Wine, whose file APIs and security differ from Windows' in
// ways the file code must make up for (see OwnerOnly and Replace).
bool OnWine() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// The SID of the user this process runs as, in buffer.
PSID UserSid(unsigned char (&buffer)[256]) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  const bool known = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
  ::CloseHandle(token);
  return known ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid : nullptr;
}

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
  OwnerOnly() {
    std::wstring sddl;
    if (OnWine()) {
      sddl = L"O:SYD:P(A;;FRFWSD;;;SY)";
    } else {
      alignas(TOKEN_USER) unsigned char buffer[256];
      LPWSTR sid = nullptr;
      const PSID user = UserSid(buffer);
      if (user == nullptr || !::ConvertSidToStringSidW(user, &sid)) return;
      sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
      ::LocalFree(sid);
    }
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &descriptor_, nullptr)) {
      attributes_.nLength = sizeof attributes_;
      attributes_.lpSecurityDescriptor = descriptor_;
      attributes_.bInheritHandle = FALSE;
    }
  }
  ~OwnerOnly() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

std::wstring Wide(std::string_view utf8) {
  std::u16string wide;
  Utf16FromUtf8(utf8, wide);
  return std::wstring(wide.begin(), wide.end());
}

std::string Utf8(std::wstring_view wide) {
  return Utf8FromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         ::CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// A name in the device namespace that is no path to a file on a volume: NUL, CON, COM1 (which
// the full path turns into \\.\NUL), a volume or disk itself, or a named pipe. Such names are
// never opened to look at them: opening a pipe connects to its server.
bool IsDeviceName(const std::wstring& full) {
  if (!full.starts_with(L"\\\\.\\") && !full.starts_with(L"\\\\?\\")) return false;
  const std::wstring_view rest = std::wstring_view(full).substr(4);
  return rest.find(L'\\') == std::wstring_view::npos || StartsWithNoCase(rest, L"pipe\\");
}

std::optional<FileId> IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// A \\?\ path in its plain form where that form names the same file: short enough, and
// left as it is by the system's expansion (which would turn "nul.txt" into a device or drop
// trailing dots).
std::wstring Plain(const std::wstring& path) {
  std::wstring plain;
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + path.substr(8);
  } else if (path.starts_with(L"\\\\?\\") && path.size() > 6 && path[5] == L':') {
    plain = path.substr(4);
  } else {
    return path;
  }
  if (plain.size() >= MAX_PATH - 12 || Absolute(plain) != plain) return path;
  return plain;
}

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

// The identity of what path names now; with FILE_FLAG_OPEN_REPARSE_POINT, of a link itself.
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

// The \\?\ form of a path, which the system takes as it stands: no trailing dots or spaces
// dropped, no length limit. A path in that form already is kept as it was typed.
std::wstring ExactForm(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\")) return path;
  const std::wstring full = Absolute(path);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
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

// Whether the user this process runs as owns the file at path.
bool OwnedByUser(const std::wstring& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool known = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS;
  ::CloseHandle(h);
  alignas(TOKEN_USER) unsigned char buffer[256];
  const PSID user = UserSid(buffer);
  const bool mine = known && owner != nullptr && user != nullptr && ::EqualSid(owner, user);
  if (descriptor != nullptr) ::LocalFree(descriptor);
  return mine;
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

// Windows counts a name component in UTF-16 units, Wine's Unix names in bytes of UTF-8 (and
// cut a longer name short without a word, which would take a fresh name's random end away).
constexpr NameRules kNames{"\\/:", kComponentUnits, kComponentUnits};

// A number for a fresh name, from the process, the clock and a count.
std::uint64_t RandomForName() {
  static std::uint32_t counter = 0;
  const std::uint32_t seed = ::GetCurrentProcessId() * 2654435761u ^ ::GetTickCount();
  return seed + 0x9E3779B9u * ++counter;
}

// Wine's access is the Unix mode, and the DACL it shows is made from the user's and the
// others' bits (the group's are not in it, and read stands for execute too). The result gets
// the user's read and write and the others' through entries that Wine maps onto exactly those
// bits (see OwnerOnly), set as they are: SetSecurityInfo would add the directory's inheritable
// entries, which Wine maps onto the bits too. The group gets what the others get: never more
// than before where it had at least their rights, the one case Wine's DACL cannot tell.
void TakeOverWineMode(HANDLE h, PACL dacl) {
  alignas(TOKEN_USER) unsigned char user_buffer[256];
  const PSID user = UserSid(user_buffer);
  SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
  PSID world = nullptr;
  ::AllocateAndInitializeSid(&world_authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world);
  DWORD user_mask = 0;
  DWORD world_mask = 0;
  ACL_SIZE_INFORMATION size{};
  if (dacl != nullptr && ::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
    for (DWORD i = 0; i < size.AceCount; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) continue;
      if (static_cast<const ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      if (user != nullptr && ::EqualSid(sid, user)) user_mask |= allowed->Mask;
      if (world != nullptr && ::EqualSid(sid, world)) world_mask |= allowed->Mask;
    }
  }
  if (world != nullptr) ::FreeSid(world);
  auto rights = [](DWORD mask) {
    std::wstring r;
    if (mask & FILE_READ_DATA) r += L"FR";
    if (mask & FILE_WRITE_DATA) r += L"FW";
    return r;
  };
  std::wstring sddl = L"O:SYD:P(A;;SD" + rights(user_mask) + L";;;SY)";
  if (const std::wstring others = rights(world_mask); !others.empty()) {
    sddl += L"(A;;" + others + L";;;WD)";
  }
  PSECURITY_DESCRIPTOR made = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made,
                                                             nullptr)) {
    ::SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, made);
    ::LocalFree(made);
  }
}

// What a replaced file had that the result takes over: attributes, creation time and
// security, read while it still has its name.
class ReplacedAccess {
 public:
  explicit ReplacedAccess(const std::wstring& target) {
    const HANDLE old = ::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (old == INVALID_HANDLE_VALUE) return;
    basic_known_ = ::GetFileInformationByHandleEx(old, FileBasicInfo, &basic_, sizeof basic_) != 0;
    const SECURITY_INFORMATION wanted =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (::GetSecurityInfo(old, SE_FILE_OBJECT, wanted, &owner_, &group_, &dacl_, nullptr,
                          &descriptor_) != ERROR_SUCCESS) {
      descriptor_ = nullptr;
    }
    ::CloseHandle(old);
  }
  ~ReplacedAccess() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  ReplacedAccess(const ReplacedAccess&) = delete;
  ReplacedAccess& operator=(const ReplacedAccess&) = delete;

  // Taken over by the complete file h, as ReplaceFileW merges them (and the fallbacks after a
  // failed one, and Wine's, do not). Where the security cannot be set, h keeps its own, which
  // lets its owner alone at it.
  void TakeOver(HANDLE h) const {
    if (basic_known_) {
      FILE_BASIC_INFO mine{};
      mine.CreationTime = basic_.CreationTime;
      constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
      mine.FileAttributes = basic_.FileAttributes & kKept;
      if (mine.FileAttributes == 0) mine.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      ::SetFileInformationByHandle(h, FileBasicInfo, &mine, sizeof mine);
    }
    if (descriptor_ == nullptr) return;
    if (OnWine()) {
      TakeOverWineMode(h, dacl_);
      return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor_, &control, &revision);
    const SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED) != 0
                                                ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION;
    // The DACL first: without it the file keeps its owner-only one. Owner and group only
    // where the process may set them.
    if (::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                          nullptr, dacl_, nullptr) == ERROR_SUCCESS) {
      ::SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                        owner_, group_, nullptr, nullptr);
    }
  }

 private:
  bool basic_known_ = false;
  FILE_BASIC_INFO basic_{};
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PSID owner_ = nullptr;  // these three point into descriptor_
  PSID group_ = nullptr;
  PACL dacl_ = nullptr;
};

HANDLE StandardOutput() {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_CHAR) return false;
  // Asked again while a break waits: it may have cancelled the question rather than had it
  // answered (995 on Windows, another code from Wine's console).
  for (int tries = 0; tries < 100; ++tries) {
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) return true;
    if (!Cancelled(::GetLastError()) && !BreakPending()) return false;
  }
  return false;
}

// Writes all n units with write_some, which reports the units it stored.
template <class WriteSome>
IoCode WriteAll(std::size_t n, WriteSome write_some) {
  std::size_t done = 0;
  while (done < n) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 20));
    const bool ok = write_some(done, chunk, put);
    done += put;
    if (ok) {
      if (put == 0) return dos::kWriteError;  // the device takes nothing: never loop on it
      continue;
    }
    const DWORD error = ::GetLastError();
    // A write that the waiting break cancelled: 995 on Windows, 6 from Wine's console.
    if (BreakPending()) return dos::kBreak;
    if (Cancelled(error)) continue;  // cancelled just as the break was taken
    return DosCodeFromWin32(error, IoOp::kConsole);
  }
  return dos::kOk;
}

}  // namespace

// The identity of what path names now, links followed; none when nothing is there.
std::optional<FileId> IdAt(std::wstring_view path) {
  return IdOfName(std::wstring(path), 0);
}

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

WindowsOs::WindowsOs() {
  ClearBreak();
  ::AcquireSRWLockExclusive(&g_main_lock);
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                    &g_main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  ::ReleaseSRWLockExclusive(&g_main_lock);
  // A program started with Ctrl-C ignored takes it again, as the Linux build takes SIGINT.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

WindowsOs::~WindowsOs() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  for (Temp& temp : temps_) {
    if (temp.handle != kNoHandle) ::CloseHandle(Native(temp.handle));  // still marked: it goes
    temp.handle = kNoHandle;
  }
  ReleaseProgramThread();
}

ConsoleText WindowsOs::ConsoleForm() {
  // A console shows UTF-16 whatever its code page: the run time's UTF-8 rendering is turned
  // into UTF-16 on the way out.
  return OutputIsConsole() ? ConsoleText::kUtf8 : ConsoleText::kCp437;
}

bool WindowsOs::OutputIsConsole() {
  const HANDLE out = StandardOutput();
  if (out != asked_output_) {
    output_is_console_ = IsConsole(out);
    asked_output_ = out;
  }
  return output_is_console_;
}

IoCode WindowsOs::ConsoleWrite(const std::uint8_t* data, std::size_t n) {
  const HANDLE out = StandardOutput();
  const std::string_view text(reinterpret_cast<const char*>(data), n);
  if (OutputIsConsole()) {
    std::u16string wide;
    Utf16FromUtf8(text, wide);
    return WriteAll(wide.size(), [&](std::size_t done, DWORD chunk, DWORD& put) {
      return ::WriteConsoleW(out, wide.data() + done, chunk, &put, nullptr) != 0;
    });
  }
  // Redirected: the bytes as the run time rendered them (see ConsoleForm).
  return WriteAll(n, [&](std::size_t done, DWORD chunk, DWORD& put) {
    return ::WriteFile(out, data + done, chunk, &put, nullptr) != 0;
  });
}

Date WindowsOs::Today() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return Date{now.wYear, static_cast<std::uint8_t>(now.wMonth),
              static_cast<std::uint8_t>(now.wDay)};
}

TimeOfDay WindowsOs::Now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return TimeOfDay{static_cast<std::uint8_t>(now.wHour), static_cast<std::uint8_t>(now.wMinute),
                   static_cast<std::uint8_t>(now.wSecond),
                   static_cast<std::uint8_t>(now.wMilliseconds / 10)};
}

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
    place.kind = OutputKind::kDevice;  // no regular file: OpenWrite refuses it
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

IoCode WindowsOs::OpenWrite(std::string_view name, Handle& handle) {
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
  *slot = Temp{handle, marked_as_made};
  return dos::kOk;
}

bool WindowsOs::IsTemp(Handle h) const {
  return std::any_of(std::begin(temps_), std::end(temps_),
                     [h](const Temp& temp) { return temp.handle == h; });
}

bool WindowsOs::TakeDeleteMarkOff(Handle h) {
  for (Temp& temp : temps_) {
    if (temp.handle == h) {
      temp.handle = kNoHandle;
      return temp.marked_as_made ? SetOnCloseMark(Native(h), false)
                                 : SetDeleteMark(Native(h), false);
    }
  }
  return true;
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

IoCode WindowsOs::Replace(Handle h, std::string_view temp_name, std::string_view target) {
  std::wstring source;
  std::wstring destination;
  const bool named = WidePath(temp_name, source) && WidePath(target, destination);
  // On the disk before it takes the name.
  IoCode code = named ? dos::kOk : dos::kPathNotFound;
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
    const ReplacedAccess replaced(destination);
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

void WindowsOs::Discard(Handle h, std::string_view name) {
  if (IsDisk(Native(h))) {
    // The very file h has open goes; reached through another name, it is emptied instead.
    if (!SameFile(h, name) || !SetDeleteMark(Native(h), true)) Empty(Native(h));
  }
  Close(h);
}

void WindowsOs::EndBySignal(int) {
  // As Windows ends a console program that does not handle the event.
  EndProcess(STATUS_CONTROL_C_EXIT);
}

void WindowsOs::LockMemory(const void* data, std::size_t n) {
  ::VirtualLock(const_cast<void*>(data), n);
}

void WindowsOs::UnlockMemory(const void* data, std::size_t n) {
  ::VirtualUnlock(const_cast<void*>(data), n);
}

void WindowsOs::ForgetArgument(int position) {
  wchar_t* line = ::GetCommandLineW();
  if (line == nullptr || position < 1) return;
  const auto spans = ArgumentSpans(
      std::u16string_view(reinterpret_cast<const char16_t*>(line), std::wcslen(line)));
  if (static_cast<std::size_t>(position) >= spans.size()) return;
  // Blanks in its place: the other arguments stay where they are; quotes go too, so that what
  // is left splits as before without it.
  for (std::size_t i = spans[position].first; i < spans[position].second; ++i) line[i] = L' ';
}

std::string WindowsOs::FullPath(std::string_view name) {
  // Without a result the name alone is kept: the runs take only its name and extension.
  return Utf8(Absolute(Wide(name.empty() ? std::string_view(".") : name)));
}

bool WindowsOs::TakeBreak(std::uint32_t& interrupted_at) {
  return TakeNotedBreak(interrupted_at);
}

}  // namespace qsh::platform
