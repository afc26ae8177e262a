#include "platform/windows/windows_os.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos_codes.h"
#include "platform/utf16.h"
#include "platform/windows/win32_codes.h"

// Provided by the linker: the image's DOS header, the first byte of the loaded executable.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace qsh::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");
static_assert(sizeof(Handle) >= sizeof(HANDLE));

constexpr std::uint32_t kOutsideOurCode = 0xFFFFFFFFu;

HANDLE Native(Handle h) {
  return reinterpret_cast<HANDLE>(h);
}

// Shared with the control handler, which runs on a thread of its own.
std::atomic<bool> g_break_pending{false};
std::atomic<std::uint32_t> g_break_offset{kOutsideOurCode};
// A real handle of the thread that runs the program, for the handler to look at.
HANDLE g_main_thread = nullptr;

bool BreakPending() {
  return g_break_pending.load(std::memory_order_acquire);
}

// The offset of pc from the image base when it lies in one of our code sections.
std::uint32_t OffsetInOurCode(std::uintptr_t pc) {
  const auto base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_CNT_CODE) == 0) continue;
    const std::uintptr_t start = base + section->VirtualAddress;
    if (pc >= start && pc < start + section->Misc.VirtualSize) {
      return static_cast<std::uint32_t>(pc - base);
    }
  }
  return kOutsideOurCode;
}

}  // namespace

// Ctrl-C and Ctrl-Break arrive on a new thread. The program's thread is stopped for as long
// as it takes to read where it was, then the break waits for the program's next check.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::uint32_t offset = kOutsideOurCode;
  if (::SuspendThread(g_main_thread) != static_cast<DWORD>(-1)) {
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
  g_break_offset.store(offset, std::memory_order_relaxed);
  g_break_pending.store(true, std::memory_order_release);
  // A console write blocked on a full pipe would never come back to see the break: cancel
  // the program's blocking call until it has taken the break (or for two seconds, after
  // which it is computing or gone). A call cancelled after that is simply made again.
  for (int i = 0; i < 200 && BreakPending(); ++i) {
    ::CancelSynchronousIo(g_main_thread);
    ::Sleep(10);
  }
  return TRUE;
}

namespace {

// What a failed call that a break may have cancelled means: the break, or nothing (make the
// call again) when the cancel came after the break was taken.
bool Cancelled(DWORD error) {
  return error == ERROR_OPERATION_ABORTED;
}

// The full form of a path; the path itself when it has none.
std::wstring Absolute(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

// A name as the wide file APIs take it. A NUL would shorten the name to another file's, so
// such a name designates no file. Paths too long for the plain form take the \\?\ form.
bool WidePath(std::string_view name, std::wstring& path) {
  if (name.find('\0') != std::string_view::npos) return false;
  std::u16string wide;
  if (!Utf16FromUtf8(name, wide)) return false;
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

// Security attributes whose protected DACL grants the user this process runs as, alone, full
// access; null attributes (the directory's inherited ones) when they cannot be made.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    LPWSTR sid = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
      ::LocalFree(sid);
      if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                 &descriptor_, nullptr)) {
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
      }
    }
    ::CloseHandle(token);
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

// Where each argument of a command line lies, split as CommandLineToArgvW splits it: the
// program's name ends at its closing quote or the next blank; after it blanks separate outside
// quotes, a quote after an even run of backslashes opens or closes quoting, and of a run of
// quotes every third one stands for itself. spans[i] is argument i's [begin, end), quotes and
// backslashes included.
std::vector<std::pair<std::size_t, std::size_t>> ArgumentSpans(std::wstring_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const std::size_t n = line.size();
  auto blank = [&](std::size_t k) { return line[k] == L' ' || line[k] == L'\t'; };
  std::size_t i = 0;
  if (i < n && line[i] == L'"') {
    ++i;
    while (i < n && line[i++] != L'"') {
    }
  } else {
    while (i < n && !blank(i)) ++i;
  }
  spans.emplace_back(0, i);
  while (i < n && blank(i)) ++i;
  std::size_t begin = i;
  int quotes = 0;
  int backslashes = 0;
  while (i < n) {
    if (blank(i) && quotes == 0) {
      spans.emplace_back(begin, i);
      while (i < n && blank(i)) ++i;
      begin = i;
      backslashes = 0;
      continue;
    }
    if (line[i] == L'\\') {
      ++backslashes;
      ++i;
      continue;
    }
    if (line[i] == L'"') {
      if (backslashes % 2 == 0) ++quotes;
      ++i;
      backslashes = 0;
      for (; i < n && line[i] == L'"'; ++i) {
        if (++quotes == 3) quotes = 0;
      }
      if (quotes == 2) quotes = 0;
      continue;
    }
    backslashes = 0;
    ++i;
  }
  if (begin < n) spans.emplace_back(begin, n);
  return spans;
}

HANDLE StandardOutput() {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode) != 0;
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
    if (Cancelled(error)) {
      if (BreakPending()) return dos::kBreak;
      continue;
    }
    return DosCodeFromWin32(error, IoOp::kConsole);
  }
  return dos::kOk;
}

}  // namespace

WindowsOs::WindowsOs() {
  g_break_pending.store(false);
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                    &g_main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  // A program started with Ctrl-C ignored takes it again, as the Linux build takes SIGINT.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

WindowsOs::~WindowsOs() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  for (Handle& temp : temps_) {
    if (temp != kNoHandle) ::CloseHandle(Native(temp));  // still marked: it goes with it
    temp = kNoHandle;
  }
  if (g_main_thread != nullptr) ::CloseHandle(g_main_thread);
  g_main_thread = nullptr;
}

bool WindowsOs::ConsoleIsUtf8Terminal() {
  // A console shows UTF-16 whatever its code page: the run time's UTF-8 rendering is turned
  // into UTF-16 on the way out.
  return IsConsole(StandardOutput());
}

IoCode WindowsOs::ConsoleWrite(const std::uint8_t* data, std::size_t n) {
  const HANDLE out = StandardOutput();
  const std::string_view text(reinterpret_cast<const char*>(data), n);
  if (IsConsole(out)) {
    std::u16string wide;
    Utf16FromUtf8(text, wide);
    return WriteAll(wide.size(), [&](std::size_t done, DWORD chunk, DWORD& put) {
      return ::WriteConsoleW(out, wide.data() + done, chunk, &put, nullptr) != 0;
    });
  }
  // Redirected: code page 437 bytes. A name is held in UTF-8; it goes out in code page 437
  // when all its characters exist there, as the DOS console would have shown it.
  const std::string bytes = Cp437FromUtf8(text);
  return WriteAll(bytes.size(), [&](std::size_t done, DWORD chunk, DWORD& put) {
    return ::WriteFile(out, bytes.data() + done, chunk, &put, nullptr) != 0;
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
    return DosCodeFromWin32(error, IoOp::kOpen);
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
  // Windows refuses to replace a read-only file; Wine run by root would not.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return dos::kAccessDenied;
  }
  // DELETE, so that Discard can remove this very file. A file made anew for its owner only
  // gets a protected DACL that grants its owner alone; an existing file keeps its own.
  OwnerOnly owner_only;
  SECURITY_ATTRIBUTES* security = access == NewFile::kPrivate ? owner_only.get() : nullptr;
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, security,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return DosCodeFromWin32(::GetLastError(), IoOp::kCreate);
  handle = reinterpret_cast<Handle>(h);
  return dos::kOk;
}

IoCode WindowsOs::CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) {
  handle = kNoHandle;
  Handle* slot = nullptr;
  for (Handle& temp : temps_) {
    if (slot == nullptr && temp == kNoHandle) slot = &temp;
  }
  if (slot == nullptr) return dos::kTooManyOpenFiles;
  const std::size_t separator = near_name.find_last_of("\\/:");
  const std::size_t base_start = separator == std::string_view::npos ? 0 : separator + 1;
  const std::string dir(near_name.substr(0, base_start));
  // Beside the file it stands in for, hidden, and short enough for one name component.
  std::string base(near_name.substr(base_start));
  if (base.size() > 200) base.resize(200);
  static std::uint32_t counter = 0;
  const std::uint32_t seed = ::GetCurrentProcessId() * 2654435761u ^ ::GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t mix = seed + 0x9E3779B9u * ++counter;
    std::string suffix;
    for (int i = 0; i < 6; ++i, mix /= 36)
      suffix += "0123456789abcdefghijklmnopqrstuvwxyz"[mix % 36];
    const std::string candidate = dir + "." + base + ".qsh-" + suffix;
    std::wstring path;
    if (!WidePath(candidate, path)) return dos::kPathNotFound;
    // No sharing: nobody else opens it while the run writes it; its owner alone may read it.
    OwnerOnly owner_only;
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, owner_only.get(),
                                   CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return DosCodeFromWin32(error, IoOp::kCreate);
    }
    // Marked for deletion from the start: should the process die, the file goes with it.
    SetDeleteMark(h, true);
    temp_name = candidate;
    handle = reinterpret_cast<Handle>(h);
    *slot = handle;
    return dos::kOk;
  }
  return dos::kAccessDenied;
}

IoCode WindowsOs::Size(Handle h, std::int64_t& size) {
  LARGE_INTEGER value{};
  if (!::GetFileSizeEx(Native(h), &value)) {
    return DosCodeFromWin32(::GetLastError(), IoOp::kSize);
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
    return DosCodeFromWin32(::GetLastError(), IoOp::kSeek);
  }
  return dos::kOk;
}

IoCode WindowsOs::Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (got < n) {
    DWORD r = 0;
    if (::ReadFile(Native(h), bytes + got, n - got, &r, nullptr)) {
      if (r == 0) break;  // end of file
      got += r;
      continue;
    }
    const DWORD error = ::GetLastError();
    got += r;
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
    if (Cancelled(error)) {
      if (BreakPending()) return dos::kBreak;
      continue;
    }
    return DosCodeFromWin32(error, IoOp::kRead);
  }
  return dos::kOk;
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
    return DosCodeFromWin32(error, IoOp::kWrite);
  }
}

IoCode WindowsOs::Truncate(Handle h) {
  if (!IsDisk(Native(h))) {
    return ::GetFileType(Native(h)) == FILE_TYPE_UNKNOWN ? dos::kInvalidHandle : dos::kSeekError;
  }
  if (!::SetEndOfFile(Native(h))) return DosCodeFromWin32(::GetLastError(), IoOp::kTruncate);
  return dos::kOk;
}

void WindowsOs::Reserve(Handle, std::int64_t) {
  // No hint: space Windows sets aside beyond the end (FileAllocationInfo) is not given back
  // by every file system when the program dies, and the runs must hold no more than their
  // bytes after a failure.
}

IoCode WindowsOs::Close(Handle h) {
  for (Handle& temp : temps_) {
    if (temp == h) {
      // An orderly close: the run renames or removes the file itself.
      SetDeleteMark(Native(h), false);
      temp = kNoHandle;
    }
  }
  if (::CloseHandle(Native(h))) return dos::kOk;
  return DosCodeFromWin32(::GetLastError(), IoOp::kClose);
}

bool WindowsOs::SameFile(Handle h, std::string_view name) {
  std::wstring path;
  if (!WidePath(name, path)) return false;
  // Opening for no access at all conflicts with no sharing mode; directories open too.
  const HANDLE named =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool known = ::GetFileInformationByHandle(named, &a) != 0 &&
                     ::GetFileInformationByHandle(Native(h), &b) != 0;
  ::CloseHandle(named);
  return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

IoCode WindowsOs::Rename(std::string_view from, std::string_view to) {
  std::wstring source;
  std::wstring target;
  if (!WidePath(from, source) || !WidePath(to, target)) return dos::kPathNotFound;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // The replacement takes over the replaced file's attributes and security. Wine's
    // ReplaceFileW keeps the replacement's own attributes: they are set again where it did.
    // In full: Wine's ReplaceFileW finds no directory for a name without one.
    if (::ReplaceFileW(Absolute(target).c_str(), Absolute(source).c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                       nullptr)) {
      if (::GetFileAttributesW(target.c_str()) != attributes) {
        ::SetFileAttributesW(target.c_str(), attributes);
      }
      return dos::kOk;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND ||
        ::GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return DosCodeFromWin32(error, IoOp::kRename);
    }
    // The replaced file went away meanwhile: a plain rename does.
  }
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return dos::kOk;
  return DosCodeFromWin32(::GetLastError(), IoOp::kRename);
}

IoCode WindowsOs::Remove(std::string_view name) {
  std::wstring path;
  if (!WidePath(name, path)) return dos::kPathNotFound;
  if (::DeleteFileW(path.c_str())) return dos::kOk;
  return DosCodeFromWin32(::GetLastError(), IoOp::kRemove);
}

IoCode WindowsOs::Replace(Handle h, std::string_view temp_name, std::string_view target) {
  // On the disk before it takes the name; then an orderly close takes the deletion mark off.
  IoCode code = dos::kOk;
  if (!::FlushFileBuffers(Native(h))) code = DosCodeFromWin32(::GetLastError(), IoOp::kClose);
  const IoCode closed = Close(h);
  if (code == dos::kOk) code = closed;
  if (code == dos::kOk) {
    std::wstring source;
    std::wstring destination;
    // A target that is not there takes the temporary file's attributes: it is hidden no more.
    if (WidePath(temp_name, source) && WidePath(target, destination) &&
        ::GetFileAttributesW(destination.c_str()) == INVALID_FILE_ATTRIBUTES) {
      ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    code = Rename(temp_name, target);
  }
  return code;
}

void WindowsOs::Discard(Handle h, std::string_view name) {
  if (IsDisk(Native(h))) {
    // The very file h has open goes; reached through another name, it is emptied instead.
    if (!SameFile(h, name) || !SetDeleteMark(Native(h), true)) {
      LARGE_INTEGER start{};
      if (::SetFilePointerEx(Native(h), start, nullptr, FILE_BEGIN)) ::SetEndOfFile(Native(h));
    }
  }
  Close(h);
}

void WindowsOs::EndBySignal(int) {
  // As Windows ends a console program that does not handle the event.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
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
  const std::wstring_view view(line);
  const auto spans = ArgumentSpans(view);
  if (static_cast<std::size_t>(position) >= spans.size()) return;
  // Blanks in its place: the other arguments stay where they are; quotes go too, so that what
  // is left splits as before without it.
  for (std::size_t i = spans[position].first; i < spans[position].second; ++i) line[i] = L' ';
}

std::string WindowsOs::FullPath(std::string_view name) {
  std::u16string wide;
  Utf16FromUtf8(name.empty() ? std::string_view(".") : name, wide);
  const std::wstring relative(wide.begin(), wide.end());
  // Without a result the name alone is kept: the runs take only its name and extension.
  const std::wstring full = Absolute(relative);
  return Utf8FromUtf16(std::u16string(full.begin(), full.end()));
}

bool WindowsOs::TakeBreak(std::uint32_t& interrupted_at) {
  if (!g_break_pending.exchange(false, std::memory_order_acq_rel)) return false;
  interrupted_at = g_break_offset.load(std::memory_order_relaxed);
  return true;
}

}  // namespace qsh::platform
