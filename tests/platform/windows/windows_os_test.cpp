// WindowsOs on real files, pipes and threads: what only Windows has.
#include <windows.h>
// After windows.h, which they build on.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_codes.h"
#include "platform/saved_name.h"
#include "platform/utf16.h"
#include "platform/windows/seams.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {
namespace {

namespace fs = std::filesystem;

extern "C" IMAGE_DOS_HEADER __ImageBase;

class WindowsOsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0;; ++i) {
      dir_ = fs::temp_directory_path() /
             ("qsh-windows-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i));
      if (fs::create_directory(dir_)) break;
    }
  }
  void TearDown() override {
    // In the \\?\ form, so that the long paths go too.
    const fs::path whole = L"\\\\?\\" + dir_.wstring();
    // A link is neither followed nor changed: its own entry goes before the rest, so that
    // the removal never reaches through it either (MinGW's std::filesystem takes a link for its
    // target).
    std::error_code ec;
    std::vector<fs::path> links;
    for (fs::recursive_directory_iterator it(whole, ec), end; !ec && it != end; it.increment(ec)) {
      const DWORD attributes = GetFileAttributesW(it->path().c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        it.disable_recursion_pending();
        links.push_back(it->path());
        continue;
      }
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    for (const fs::path& link : links) {
      if (!DeleteFileW(link.c_str())) RemoveDirectoryW(link.c_str());
    }
    fs::remove_all(whole, ec);
  }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  WindowsOs os_;
};

// Errors caused for real, each with the DOS number the mapping must give it.
TEST_F(WindowsOsTest, RealErrorsMapOntoTheirDosNumbers) {
  Put("file", "x");
  Put("readonly", "x");
  ASSERT_TRUE(SetFileAttributesW((dir_ / "readonly").c_str(), FILE_ATTRIBUTE_READONLY));
  Handle h = kNoHandle;
  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND: 2 and 3 alike.
  EXPECT_EQ(os_.OpenRead(At("missing"), h), 2);
  EXPECT_EQ(os_.OpenRead(At("nodir\\missing"), h), 3);
  // A read-only file cannot be replaced: refused when the output is looked at, before the run.
  OutputPlace place;
  EXPECT_EQ(os_.FindOutput(At("readonly"), place), 5);
  EXPECT_EQ(os_.Create(At("readonly"), NewFile::kShared, h), dos::kFileExists);
  // ERROR_INVALID_NAME: characters no Windows name may hold.
  EXPECT_EQ(os_.Create(At("a<b>c"), NewFile::kShared, h), 3);
  // ERROR_FILENAME_EXCED_RANGE (or Wine's Unix limit): a component longer than any name.
  EXPECT_EQ(os_.Create(At(std::string(300, 'n')), NewFile::kShared, h), 3);

  // ERROR_SHARING_VIOLATION: a file another program holds without sharing is in use.
  const HANDLE locked =
      CreateFileW((dir_ / "file").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  EXPECT_EQ(os_.OpenRead(At("file"), h), 5);
  CloseHandle(locked);

  // ERROR_NEGATIVE_SEEK is the call not fitting its object, as EINVAL is on Linux.
  ASSERT_EQ(os_.OpenRead(At("file"), h), 0);
  EXPECT_EQ(os_.Seek(h, -1), 1);
  EXPECT_EQ(os_.Close(h), 0);
  // ERROR_INVALID_HANDLE.
  std::int64_t size = 0;
  EXPECT_EQ(os_.Size(h, size), 6);
}

TEST_F(WindowsOsTest, PipesFailAsWritesAndSeeks) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const auto r = reinterpret_cast<Handle>(read_end);
  const auto w = reinterpret_cast<Handle>(write_end);
  EXPECT_EQ(os_.Seek(r, 0), dos::kSeekError);
  EXPECT_EQ(os_.Truncate(w), dos::kSeekError);
  CloseHandle(read_end);
  std::uint32_t put = 99;
  // ERROR_NO_DATA or ERROR_BROKEN_PIPE: the reader went away.
  EXPECT_EQ(os_.Write(w, "abc", 3, put), dos::kWriteError);
  EXPECT_EQ(put, 0u);
  CloseHandle(write_end);
}

TEST_F(WindowsOsTest, DevicesAreNoInputFiles) {
  for (const char* device : {"NUL", "CON", "nul", "\\\\.\\NUL", "COM1", "LPT1"}) {
    SCOPED_TRACE(device);
    Handle h = 12345;
    const IoCode code = os_.OpenRead(device, h);
    EXPECT_NE(code, dos::kOk);
    if (code == dos::kOk) os_.Close(h);
    EXPECT_EQ(h, kNoHandle);
  }
  Handle h = kNoHandle;
  EXPECT_EQ(os_.OpenRead("NUL", h), dos::kFileNotFound);
}

// A name in the system's wide form; a name that is no UTF-8 fails the test.
std::wstring Wide(const std::string& utf8) {
  std::u16string wide;
  EXPECT_TRUE(Utf16FromUtf8(utf8, wide)) << utf8;
  return std::wstring(wide.begin(), wide.end());
}

std::vector<std::wstring> Names(const fs::path& dir);

TEST_F(WindowsOsTest, TheTemporaryFileIsHiddenAndGoesWithAFailedRun) {
  Put("out.txt", "old");
  std::string temp;
  Handle h = kNoHandle;
  ASSERT_EQ(os_.CreateTemp(At("out.txt"), temp, h), dos::kOk);
  const std::wstring path = Wide(temp);
  EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // Nobody else opens it while the run writes it.
  const HANDLE other = CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  // A process that dies closes its handles without a word: the file must go with it.
  CloseHandle(reinterpret_cast<HANDLE>(h));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

  // Closed in an orderly way it stays, for the caller to remove, and holds nothing by then.
  ASSERT_EQ(os_.CreateTemp(At("out.txt"), temp, h), dos::kOk);
  std::uint32_t put = 0;
  ASSERT_EQ(os_.Write(h, "new", 3, put), dos::kOk);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(Wide(temp).c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 0u);
  EXPECT_EQ(os_.Remove(temp), dos::kOk);

  // A rename that fails leaves nothing either: the file goes with its handle, whatever access
  // it took from the file it was to replace.
  fs::create_directory(dir_ / "dir");
  ASSERT_EQ(os_.CreateTemp(At("dir"), temp, h), dos::kOk);
  ASSERT_EQ(os_.Write(h, "new", 3, put), dos::kOk);
  EXPECT_NE(os_.Replace(h, temp, At("dir")), dos::kOk);
  os_.Remove(temp);
  EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{L"dir", L"out.txt"}));
  EXPECT_TRUE(fs::is_directory(dir_ / "dir"));
}

// Every name in dir, hidden ones too.
std::vector<std::wstring> Names(const fs::path& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW((dir / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// Written in steps past several of the marks at which the file is flushed beside the run: 25 MiB
// and a few bytes, each MiB its own.
std::string WriteLarge(WindowsOs& os, Handle h, std::size_t mib) {
  std::string written;
  std::string step(std::size_t{1} << 20, '\0');
  for (std::size_t i = 0; i < mib; ++i) {
    for (std::size_t k = 0; k < step.size(); ++k) step[k] = static_cast<char>(i * 31 + k / 7);
    std::uint32_t put = 0;
    EXPECT_EQ(os.Write(h, step.data(), static_cast<std::uint32_t>(step.size()), put), dos::kOk);
    EXPECT_EQ(put, step.size());
    written += step;
  }
  return written;
}

TEST_F(WindowsOsTest, ALargeTemporaryFileReplacesWholeAndKeepsNoHandle) {
  Put("out.bin", "old");
  std::string temp;
  Handle h = kNoHandle;
  ASSERT_EQ(os_.CreateTemp(At("out.bin"), temp, h), dos::kOk);
  std::string written = WriteLarge(os_, h, 25);
  std::uint32_t put = 0;
  ASSERT_EQ(os_.Write(h, "tail", 4, put), dos::kOk);
  written += "tail";
  ASSERT_EQ(os_.Replace(h, temp, At("out.bin")), dos::kOk);
  EXPECT_TRUE(Get("out.bin") == written);
  // No handle of it is left open anywhere: it moves and goes at once.
  EXPECT_TRUE(MoveFileW((dir_ / "out.bin").c_str(), (dir_ / "moved.bin").c_str()));
  EXPECT_TRUE(DeleteFileW((dir_ / "moved.bin").c_str()));
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{});
}

TEST_F(WindowsOsTest, ALargeTemporaryFileDiscardedMidwayGoes) {
  Put("out.bin", "old");
  std::string temp;
  Handle h = kNoHandle;
  ASSERT_EQ(os_.CreateTemp(At("out.bin"), temp, h), dos::kOk);
  WriteLarge(os_, h, 17);
  os_.Discard(h, temp);
  // Gone, or left empty for the caller, who can remove it at once: no handle of it is open.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(Wide(temp).c_str(), GetFileExInfoStandard, &data)) {
    EXPECT_EQ(data.nFileSizeLow, 0u);
    EXPECT_EQ(os_.Remove(temp), dos::kOk);
  }
  EXPECT_EQ(Get("out.bin"), "old");
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"out.bin"});
}

// In place through any spelling of the file, the result must take the file's own name: the
// name the system gives it, whatever case, 8.3 alias, \\?\ form or detour was typed.
TEST_F(WindowsOsTest, FindOutputNamesAFileAsTheSystemNamesIt) {
  Put("LongFileName.txt", "x");
  fs::create_directory(dir_ / "sub");
  OutputPlace own;
  ASSERT_EQ(os_.FindOutput(At("LongFileName.txt"), own), dos::kOk);
  ASSERT_EQ(own.kind, OutputKind::kRegular);
  EXPECT_TRUE(own.path.ends_with("\\LongFileName.txt")) << own.path;
  EXPECT_EQ(own.path.find("\\\\?\\"), std::string::npos) << own.path;
  wchar_t alias[MAX_PATH] = {};
  ASSERT_NE(GetShortPathNameW(Wide(At("LongFileName.txt")).c_str(), alias, MAX_PATH), 0u);
  const std::string spellings[] = {
      At("LONGFILENAME.TXT"),
      At("longfilename.txt"),
      Utf8FromUtf16(std::u16string(alias, alias + wcslen(alias))),
      "\\\\?\\" + At("LongFileName.txt"),
      At("sub\\..\\LongFileName.TXT"),
  };
  for (const std::string& name : spellings) {
    SCOPED_TRACE(name);
    OutputPlace place;
    ASSERT_EQ(os_.FindOutput(name, place), dos::kOk);
    EXPECT_EQ(place.kind, OutputKind::kRegular);
    EXPECT_EQ(place.path, own.path);
  }
  // Nothing there: made under the name given.
  OutputPlace place;
  ASSERT_EQ(os_.FindOutput(At("missing.txt"), place), dos::kOk);
  EXPECT_EQ(place.kind, OutputKind::kNew);
  EXPECT_EQ(place.path, At("missing.txt"));
}

// Where the system's own name for a file is wrong (Wine drops a trailing dot or space from
// it, and past MAX_PATH gives a path that may lie on another drive), the result must still go
// to the very file that was opened, never to the file that the wrong name leads to.
TEST_F(WindowsOsTest, AReplaceGoesOnlyToTheFileOpenedWhateverItsSpelling) {
  const std::wstring exact = L"\\\\?\\" + dir_.wstring() + L"\\";
  std::wstring deep = exact;
  for (int i = 0; i < 6; ++i) {
    deep += std::wstring(50, L'd') + std::to_wstring(i) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  struct Case {
    std::wstring file;     // the file, made under its exact name
    std::wstring sibling;  // another file, which a wrong name would lead to
    bool alias;            // typed through its 8.3 alias rather than in its exact form
  } const cases[] = {
      {exact + L"n.", exact + L"n", false},
      {exact + L"t .", exact + L"t", false},
      {exact + L"s ", exact + L"s", true},
      {deep + L"f.txt", exact + L"f.txt", false},
  };
  for (const Case& c : cases) {
    const std::string file = Utf8FromUtf16(std::u16string(c.file.begin(), c.file.end()));
    SCOPED_TRACE(file);
    for (const auto& [name, bytes] : {std::pair{c.file, "mine"}, std::pair{c.sibling, "other"}}) {
      const HANDLE made = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(made, INVALID_HANDLE_VALUE);
      DWORD put = 0;
      WriteFile(made, bytes, static_cast<DWORD>(std::strlen(bytes)), &put, nullptr);
      CloseHandle(made);
    }
    ASSERT_NE(IdAt(c.file), IdAt(c.sibling));
    std::string typed = file;
    if (c.alias) {
      wchar_t alias[MAX_PATH] = {};
      ASSERT_NE(GetShortPathNameW(c.file.c_str(), alias, MAX_PATH), 0u);
      typed = Utf8FromUtf16(std::u16string(alias, alias + wcslen(alias)));
    }
    OutputPlace place;
    ASSERT_EQ(os_.FindOutput(typed, place), dos::kOk);
    ASSERT_EQ(place.kind, OutputKind::kRegular);
    EXPECT_EQ(IdAt(Wide(place.path)), IdAt(c.file)) << place.path;
    std::string temp;
    Handle h = kNoHandle;
    ASSERT_EQ(os_.CreateTemp(place.path, temp, h), dos::kOk);
    std::uint32_t put = 0;
    ASSERT_EQ(os_.Write(h, "result", 6, put), dos::kOk);
    ASSERT_EQ(os_.Replace(h, temp, place.path), dos::kOk);
    auto bytes_of = [](const std::wstring& name) {
      std::ifstream in(fs::path(name), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes_of(c.file), "result");
    EXPECT_EQ(bytes_of(c.sibling), "other");
  }
}

TEST_F(WindowsOsTest, DevicesAndPipesAreWrittenThroughUnderTheirOwnNames) {
  for (const std::string& device : {std::string("NUL"), std::string("nul"), std::string("CON"),
                                    std::string("COM1"), std::string("\\\\.\\NUL"), At("nul")}) {
    SCOPED_TRACE(device);
    OutputPlace place;
    ASSERT_EQ(os_.FindOutput(device, place), dos::kOk);
    EXPECT_EQ(place.kind, OutputKind::kDevice);
    EXPECT_EQ(place.path, device);
  }
  // Looking at a pipe's name must not connect to its server; writing through it does.
  const std::string pipe = "\\\\.\\pipe\\qsh-output-" + std::to_string(GetCurrentProcessId());
  const HANDLE server =
      CreateNamedPipeW(Wide(pipe).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                       PIPE_TYPE_BYTE, 1, 0, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  OutputPlace place;
  ASSERT_EQ(os_.FindOutput(pipe, place), dos::kOk);
  EXPECT_EQ(place.kind, OutputKind::kDevice);
  OVERLAPPED connect{};
  connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ConnectNamedPipe(server, &connect));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING)) << "a client came";
  Handle h = kNoHandle;
  ASSERT_EQ(os_.OpenDevice(place.path, h), dos::kOk);
  std::uint32_t put = 0;
  EXPECT_EQ(os_.Write(h, "abc", 3, put), dos::kOk);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  char got[8] = {};
  DWORD n = 0;
  OVERLAPPED read{};
  read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ReadFile(server, got, sizeof got, &n, &read) && GetLastError() == ERROR_IO_PENDING) {
    GetOverlappedResult(server, &read, &n, TRUE);
  }
  EXPECT_EQ(std::string(got, n), "abc");
  CloseHandle(read.hEvent);
  CloseHandle(connect.hEvent);
  CloseHandle(server);
  // A file on a volume is never written through; a directory is no regular file to replace.
  Put("file", "kept");
  EXPECT_EQ(os_.OpenDevice(At("file"), h), dos::kAccessDenied);
  EXPECT_EQ(Get("file"), "kept");
  fs::create_directory(dir_ / "dir");
  ASSERT_EQ(os_.FindOutput(At("dir"), place), dos::kOk);
  EXPECT_EQ(place.kind, OutputKind::kDevice);
  EXPECT_EQ(os_.OpenDevice(At("dir"), h), dos::kAccessDenied);
}

// Windows allows 255 UTF-16 units in a name; the hidden name beside it is cut in whole
// characters to fit (and, under Wine, to the Unix limit in bytes).
TEST_F(WindowsOsTest, LongNonAsciiNamesAreReplacedInPlace) {
  std::string cjk70;
  for (int i = 0; i < 70; ++i) cjk70 += "\xE4\xB8\xAD";
  std::string cjk80;
  for (int i = 0; i < 80; ++i) cjk80 += "\xE4\xB8\xAD";
  std::string accents = "x";
  for (int i = 0; i < 101; ++i) accents += "\xC3\xA9";
  const std::string names[] = {cjk70 + ".txt", accents, cjk80 + ".txt",
                               std::string(250, 'a') + ".txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / Wide(name);
    std::ofstream(file, std::ios::binary) << "old";
    ASSERT_TRUE(fs::exists(file));
    std::string temp;
    Handle h = kNoHandle;
    const std::string utf8_name = At("") + name;  // At() takes names in the ANSI code page
    ASSERT_EQ(os_.CreateTemp(utf8_name, temp, h), dos::kOk);
    std::u16string wide_temp;
    EXPECT_TRUE(Utf16FromUtf8(temp, wide_temp));
    const std::size_t base = wide_temp.find_last_of(u'\\') + 1;
    EXPECT_LE(wide_temp.size() - base, 255u);
    std::uint32_t put = 0;
    ASSERT_EQ(os_.Write(h, "new", 3, put), dos::kOk);
    ASSERT_EQ(os_.Replace(h, temp, utf8_name), dos::kOk);
    {
      std::ifstream in(file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    }
    EXPECT_EQ(Names(dir_), std::vector<std::wstring>{file.filename().wstring()});
    fs::remove(file);
  }
}

TEST_F(WindowsOsTest, ReplaceKeepsTheReplacedFilesAttributesAndLeavesNothingBehind) {
  struct Case {
    DWORD attributes;
    DWORD expected;
  } const cases[] = {
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_NORMAL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    Put("target", "old");
    ASSERT_TRUE(SetFileAttributesW((dir_ / "target").c_str(), c.attributes));
    std::string temp;
    Handle h = kNoHandle;
    ASSERT_EQ(os_.CreateTemp(At("target"), temp, h), dos::kOk);
    std::uint32_t put = 0;
    ASSERT_EQ(os_.Write(h, "fresh", 5, put), dos::kOk);
    ASSERT_EQ(os_.Replace(h, temp, At("target")), dos::kOk);
    EXPECT_EQ(Get("target"), "fresh");
    const DWORD kept = GetFileAttributesW((dir_ / "target").c_str());
    EXPECT_EQ(kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), c.expected) << kept;
    EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"target"});
    SetFileAttributesW((dir_ / "target").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// Each state that a failed ReplaceFileW(target, temp, backup) can leave, put right: the user's
// file stands under its name, old or new, and the caller's removal of the temporary file
// never takes the only copy.
TEST_F(WindowsOsTest, AFailedReplaceLeavesTheFileOldOrNewUnderItsName) {
  struct Case {
    const char* what;
    DWORD error;
    bool moved_to_backup;  // the replaced file went to the backup name
    bool result_in_place;  // the result took the name
    bool temp_held;        // another program holds the result open: it cannot be moved
    IoCode code;
    const char* target;
  } const cases[] = {
      {"1175: nothing moved", ERROR_UNABLE_TO_REMOVE_REPLACED, false, false, false, 5, "old"},
      {"1176 with a backup name: nothing moved", ERROR_UNABLE_TO_MOVE_REPLACEMENT, false, false,
       false, 5, "old"},
      {"1177: the replaced file under the backup name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true,
       false, false, dos::kOk, "new"},
      {"1177 and the result held: the replaced file back", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true,
       false, true, 5, "old"},
      {"a failure after the result took the name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, true,
       false, dos::kOk, "new"},
  };
  const std::wstring target = (dir_ / "target").wstring();
  const std::wstring temp = (dir_ / ".target.qsh-tmp").wstring();
  const std::wstring backup = (dir_ / ".target.qsh-old").wstring();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("target", "old");
    Put(".target.qsh-tmp", "new");
    const std::optional<FileId> result = IdAt(temp);
    const std::optional<FileId> replaced = IdAt(target);
    ASSERT_TRUE(result && replaced && result != replaced);
    if (c.moved_to_backup) {
      ASSERT_TRUE(MoveFileW(target.c_str(), backup.c_str()));
    }
    if (c.result_in_place) {
      ASSERT_TRUE(MoveFileW(temp.c_str(), target.c_str()));
    }
    const HANDLE held = c.temp_held ? CreateFileW(temp.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, 0, nullptr)
                                    : INVALID_HANDLE_VALUE;
    const IoCode code = SettleFailedReplace(c.error, temp, target, backup, result, replaced);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Get("target"), c.target);
    EXPECT_FALSE(fs::exists(backup));  // no second copy of the old bytes stays
    // A failure leaves the result for the caller to remove; a success leaves nothing.
    EXPECT_EQ(fs::exists(temp), code != dos::kOk);
    fs::remove(temp);
  }
}

// The replace of Windows itself (Wine's own differs, see Replace): the replaced file is kept
// under a backup name until the result stands, and goes then; held by another program, it is
// left as it was.
TEST_F(WindowsOsTest, AReplaceThroughABackupLeavesOneFileUnderTheName) {
  const std::wstring target = (dir_ / "target").wstring();
  const std::wstring temp = (dir_ / ".target.qsh-tmp").wstring();
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "the replaced file held open" : "nothing in the way");
    Put("target", "old");
    Put(".target.qsh-tmp", "new");
    const HANDLE other = held ? CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr)
                              : INVALID_HANDLE_VALUE;
    const IoCode code = ReplaceThroughBackup(temp, target, IdAt(temp));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    EXPECT_EQ(Get("target"), held ? "old" : "new");
    EXPECT_EQ(code != dos::kOk, held);
    // Only the caller's temporary file is left after a failure, for it to remove.
    std::vector<std::wstring> left = Names(dir_);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, held ? (std::vector<std::wstring>{L".target.qsh-tmp", L"target"})
                         : std::vector<std::wstring>{L"target"});
    fs::remove(temp);
  }
}

TEST(WindowsSavedNames, ASavedExtensionThatIsNoUtf8IsCodePage437) {
  EXPECT_EQ(NameFromSavedBytes("\x82xt"), "\xC3\xA9xt");  // the DOS tool's "éxt"
  EXPECT_EQ(NameFromSavedBytes("TXT"), "TXT");
  EXPECT_EQ(NameFromSavedBytes("\xC3\xA4"
                               "b"),
            "\xC3\xA4"
            "b");  // UTF-8 stays as it is
}

TEST_F(WindowsOsTest, NamesOutsideEveryCodePageOpen) {
  const std::u16string wide_name = u"\u65E5\u672C \u0416 \U0001F600.txt";
  const std::wstring wide(wide_name.begin(), wide_name.end());
  std::ofstream(dir_ / wide, std::ios::binary) << "wide";
  const std::string name = At("") + Utf8FromUtf16(wide_name);
  Handle h = kNoHandle;
  ASSERT_EQ(os_.OpenRead(name, h), dos::kOk);
  char buffer[8] = {};
  std::uint32_t got = 0;
  EXPECT_EQ(os_.Read(h, buffer, sizeof buffer, got), dos::kOk);
  EXPECT_EQ(std::string(buffer, got), "wide");
  EXPECT_TRUE(os_.SameFile(h, name));
  EXPECT_EQ(os_.Close(h), dos::kOk);
  EXPECT_TRUE(os_.FullPath(name).ends_with(Utf8FromUtf16(wide_name)));
}

TEST_F(WindowsOsTest, LongPathsOpen) {
  fs::path deep = dir_;
  for (int i = 0; i < 12; ++i) deep /= std::wstring(40, static_cast<wchar_t>(L'a' + i));
  std::error_code ec;
  fs::create_directories(L"\\\\?\\" + deep.wstring(), ec);
  if (ec) GTEST_SKIP() << "no long paths here: " << ec.message();
  const std::string name = deep.string() + "\\file.txt";
  ASSERT_GT(name.size(), 300u);
  Handle h = kNoHandle;
  ASSERT_EQ(os_.Create(name, NewFile::kShared, h), dos::kOk);
  std::uint32_t put = 0;
  EXPECT_EQ(os_.Write(h, "deep", 4, put), dos::kOk);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  ASSERT_EQ(os_.OpenRead(name, h), dos::kOk);
  std::int64_t size = 0;
  EXPECT_EQ(os_.Size(h, size), dos::kOk);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  EXPECT_EQ(os_.Remove(name), dos::kOk);
}

TEST_F(WindowsOsTest, FullPathIsTheSystemsOwnExpansion) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(os_.FullPath("report.txt"), cwd + (cwd.ends_with("\\") ? "" : "\\") + "report.txt");
  EXPECT_EQ(os_.FullPath("C:\\a\\..\\b\\.\\c.txt"), "C:\\b\\c.txt");
  EXPECT_EQ(os_.FullPath("C:/a/b/../c.txt"), "C:\\a\\c.txt");
  EXPECT_EQ(os_.FullPath("\\\\server\\share\\x\\..\\y.txt"), "\\\\server\\share\\y.txt");
  EXPECT_EQ(os_.FullPath(""), cwd);
}

// The split of a command line by the system's own rules.
std::vector<std::wstring> SplitBySystem(const wchar_t* line) {
  std::vector<std::wstring> args;
  int count = 0;
  if (LPWSTR* split = CommandLineToArgvW(line, &count)) {
    for (int i = 0; i < count; ++i) args.emplace_back(split[i]);
    LocalFree(split);
  }
  return args;
}

// The key goes from the line other processes read, and the rest splits as it did without it.
TEST(WindowsOsCommandLine, ForgetArgumentBlanksThatArgumentAlone) {
  wchar_t* line = GetCommandLineW();
  const std::wstring saved(line);
  const std::wstring cases[] = {
      L"p.exe E key in.txt",   L"\"C:\\a b\\p.exe\" E \"my key\" in",
      L"p E a\\\"b\\\\ c",     L"p E \"x\"\"y\" z",
      L"p\tE\tk\\\\\"q r\" s", L"p E",
      L"p E \"a\"\"\"b c",     L"p E a\"b c\"d e",
      L"p E \"\" x",           L"p E \"a b",
  };
  for (const std::wstring& c : cases) {
    if (c.size() > saved.size()) continue;  // it must fit where the real line was
    SCOPED_TRACE(testing::PrintToString(Utf8FromUtf16(std::u16string(c.begin(), c.end()))));
    std::vector<std::wstring> expected = SplitBySystem(c.c_str());
    if (expected.size() > 2) expected.erase(expected.begin() + 2);
    std::copy(c.c_str(), c.c_str() + c.size() + 1, line);
    WindowsOs os;
    os.ForgetArgument(2);
    EXPECT_EQ(SplitBySystem(line), expected);
    EXPECT_EQ(std::wstring(line).size(), c.size());
  }
  std::copy(saved.c_str(), saved.c_str() + saved.size() + 1, line);
}

TEST(WindowsOsClock, ReadsTheLocalDateAndTime) {
  WindowsOs os;
  SYSTEMTIME before{};
  GetLocalTime(&before);
  const Date date = os.Today();
  const TimeOfDay time = os.Now();
  SYSTEMTIME after{};
  GetLocalTime(&after);
  EXPECT_TRUE(date.day == before.wDay || date.day == after.wDay);
  EXPECT_EQ(date.year, after.wYear);
  EXPECT_LE(time.hundredths, 99);
  const int now = time.hour * 3600 + time.minute * 60 + time.second;
  const int low = before.wHour * 3600 + before.wMinute * 60 + before.wSecond;
  const int high = after.wHour * 3600 + after.wMinute * 60 + after.wSecond;
  EXPECT_TRUE((now >= low && now <= high) || high < low) << now << " " << low << " " << high;
}

// Spins in this executable's code until the break is taken.
__attribute__((noinline)) std::uint32_t SpinUntilBreak(WindowsOs& os) {
  std::uint32_t at = 0;
  while (!os.TakeBreak(at)) {
  }
  return at;
}

std::uint32_t CodeEnd() {
  const auto base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
  return nt->OptionalHeader.SizeOfImage;
}

// Wine raises no Ctrl-Break, so the handler is called as Windows would: on a new thread.
TEST(WindowsOsBreak, CtrlCAndCtrlBreakAreTakenOnceWithTheInterruptedAddress) {
  for (unsigned long event : {CTRL_BREAK_EVENT, CTRL_C_EVENT}) {
    SCOPED_TRACE(event);
    WindowsOs os;
    std::uint32_t none = 0;
    EXPECT_FALSE(os.TakeBreak(none));
    int handled = -1;
    std::thread control([&] {
      Sleep(50);
      handled = OnConsoleControl(event);
    });
    const std::uint32_t at = SpinUntilBreak(os);
    control.join();
    EXPECT_EQ(handled, TRUE);
    // The main thread was in our code, spinning: the offset lies in the image.
    EXPECT_NE(at, 0xFFFFFFFFu);
    EXPECT_LT(at, CodeEnd());
    EXPECT_FALSE(os.TakeBreak(none));
  }
  WindowsOs os;
  EXPECT_EQ(OnConsoleControl(CTRL_CLOSE_EVENT), FALSE);  // not a break: Windows ends us
  std::uint32_t none = 0;
  EXPECT_FALSE(os.TakeBreak(none));
}

TEST(WindowsOsBreak, ABreakEndsAConsoleWriteBlockedOnAFullPipe) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  WindowsOs os;
  std::thread control([&] {
    Sleep(200);
    OnConsoleControl(CTRL_C_EVENT);
  });
  const std::string big(1 << 20, 'x');  // far more than the pipe holds: the write blocks
  const IoCode code =
      os.ConsoleWrite(reinterpret_cast<const std::uint8_t*>(big.data()), big.size());
  control.join();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  EXPECT_EQ(code, dos::kBreak);
  std::uint32_t at = 0;
  EXPECT_TRUE(os.TakeBreak(at));
  CloseHandle(read_end);
  CloseHandle(write_end);
}

// While a break waits to be taken, the handler cancels whatever the program's thread has
// under way, the console queries inside a console write included: the console must stay a
// console, and each write must end in the break or in its bytes shown, never in a failure.
TEST(WindowsOsBreak, ACancelledConsoleWriteIsTheBreakAndTheConsoleStaysOne) {
  // A console of its own: the test runs inside a terminal (see tests/platform/CMakeLists.txt).
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    GTEST_SKIP() << "no console here: run it in a terminal";
  }
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  {
    WindowsOs os;
    ASSERT_EQ(os.ConsoleForm(), ConsoleText::kUtf8);
    std::atomic<bool> done{false};
    std::thread control([&] {
      while (!done) OnConsoleControl(CTRL_C_EVENT);  // cancels for as long as it is pending
    });
    const std::string line = "Pass 1 of 2\r";
    std::vector<IoCode> failures;  // 0: the console was taken for a file
    for (int i = 0; i < 20000; ++i) {
      const IoCode code =
          os.ConsoleWrite(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
      if (code != dos::kOk && code != dos::kBreak) failures.push_back(code);
      if (os.ConsoleForm() != ConsoleText::kUtf8) failures.push_back(0);
    }
    done = true;
    std::uint32_t at = 0;
    os.TakeBreak(at);  // ends the handler's wait
    control.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " writes failed, the first with "
                                  << failures.front();
  }
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(console);
}

DWORD WINAPI WaitForEvent(void* event) {
  return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
}

// Under Wine the process ends only once a Ctrl-C's thread has gone: the wait sees every other
// thread until it has ended, and gives up at its bound.
TEST(WindowsOsEnd, TheEndWaitsUntilNoOtherThreadIsLeft) {
  if (!WaitUntilOnlyThread(200)) {
    GTEST_SKIP() << "another thread runs here (GoogleTest's watcher, once a case has skipped or "
                    "failed): the case runs alone too";
  }
  const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(release, nullptr);
  const HANDLE other = CreateThread(nullptr, 0, WaitForEvent, release, 0, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(WaitUntilOnlyThread(50));
  EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread releaser([&] {
    Sleep(100);
    SetEvent(release);
  });
  EXPECT_TRUE(WaitUntilOnlyThread(5000));
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);  // it had ended
  releaser.join();
  CloseHandle(other);
  CloseHandle(release);
}

#if defined(__i386__)
// The calling thread's signal mask as Linux holds it (rt_sigprocmask), bit n - 1 for signal n.
std::uint64_t UnixSignalMask() {
  std::uint32_t mask[2] = {0, 0};
  const long result = LinuxSignalCall(SignalCall::kMask, 0, nullptr, mask);
  return result == 0 ? (std::uint64_t{mask[1]} << 32 | mask[0]) : ~std::uint64_t{0};
}

// Under 32-bit Wine the ending thread takes no SIGINT, for which Wine would start a break
// thread: the signal stays blocked on that thread alone, through Wine's own calls.
TEST(WindowsOsEnd, TheEndingThreadTakesNoInterruptUnderWine) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
    GTEST_SKIP() << "Windows itself sends no signals";
  }
  constexpr std::uint64_t kInterrupt = 1u << (2 - 1);
  // Every Replace holds it on the thread that made it, this one among them: SIG_UNBLOCK first.
  const std::uint32_t interrupt[2] = {static_cast<std::uint32_t>(kInterrupt), 0};
  ASSERT_EQ(LinuxSignalCall(SignalCall::kMask, 1, interrupt, nullptr), 0);
  std::uint64_t before = 0;
  std::uint64_t held = 0;
  std::uint64_t after_calls = 0;
  bool holds = false;
  std::thread ending([&] {
    before = UnixSignalMask();
    holds = HoldInterruptsOnThisThread();
    held = UnixSignalMask();
    Sleep(5);  // a wait and a server call, each of which masks and restores
    CloseHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    after_calls = UnixSignalMask();
  });
  ending.join();
  EXPECT_TRUE(holds);
  EXPECT_EQ(before & kInterrupt, 0u);
  EXPECT_NE(held & kInterrupt, 0u);
  EXPECT_NE(after_calls & kInterrupt, 0u);
  EXPECT_EQ(UnixSignalMask() & kInterrupt, 0u);  // this thread takes it still
}
#endif

// Sets the Linux disposition of signal (rt_sigaction) to handler, when not null, and gives the one
// before: 0 for the default, 1 for ignored; ~0 where the call failed.
std::uintptr_t UnixDisposition(long signal, const std::uintptr_t* handler) {
  LinuxSignalAction set, old;
  if (handler != nullptr) set.handler = *handler;
  const long result =
      LinuxSignalCall(SignalCall::kAction, signal, handler != nullptr ? &set : nullptr, &old);
  return result == 0 ? old.handler : ~std::uintptr_t{0};
}

// Under Wine a SIGTERM or SIGHUP would end the process at once, wherever the run is: once the
// result may take its name, both are ignored, process-wide.
TEST(WindowsOsEnd, RequestsToEndAreIgnoredOnceTheResultMayStandUnderWine) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
    GTEST_SKIP() << "Windows itself sends no signals";
  }
  // Every Replace of this process ignores them from then on: the default first.
  const std::uintptr_t default_action = 0;
  for (const long signal : {1L, 15L}) {
    ASSERT_NE(UnixDisposition(signal, &default_action), ~std::uintptr_t{0}) << signal;
  }
  EXPECT_TRUE(IgnoreEndRequestsUnderWine());
  for (const long signal : {1L, 15L}) {
    EXPECT_EQ(UnixDisposition(signal, &default_action), 1u) << signal;  // and back to the default
  }
}
TEST(WindowsOsConsole, RedirectedOutputIsCodePage437CarriedAsGiven) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  WindowsOs os;
  EXPECT_EQ(os.ConsoleForm(), ConsoleText::kCp437);  // the run time renders it
  auto write = [&](std::string_view text) {
    EXPECT_EQ(os.ConsoleWrite(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              dos::kOk);
  };
  write("\t\xD5\xCD\xB8 line\r\n");    // a drawn line: its own bytes, no CR added
  write("File P\x84ss.txt written!");  // a name the run time put in code page 437
  write("File \xE6\x97\xA5.txt");      // a name beyond code page 437, as it came
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(write_end);
  std::string got;
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
  CloseHandle(read_end);
  EXPECT_EQ(got, "\t\xD5\xCD\xB8 line\r\nFile P\x84ss.txt written!File \xE6\x97\xA5.txt");
}

}  // namespace
}  // namespace qsh::platform
