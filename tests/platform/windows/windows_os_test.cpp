// WindowsOs on real files, pipes and threads: what only Windows has.
#include <windows.h>
// After windows.h, which they build on.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_codes.h"
#include "platform/utf16.h"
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
    std::error_code ec;
    for (fs::recursive_directory_iterator it(whole, ec), end; !ec && it != end; it.increment(ec)) {
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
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
  // ERROR_ACCESS_DENIED: a read-only file cannot be replaced.
  EXPECT_EQ(os_.Create(At("readonly"), NewFile::kShared, h), 5);
  // ERROR_INVALID_NAME: characters no Windows name may hold.
  EXPECT_EQ(os_.Create(At("a<b>c"), NewFile::kShared, h), 3);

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

TEST_F(WindowsOsTest, TheTemporaryFileIsHiddenAndGoesWithAFailedRun) {
  Put("out.txt", "old");
  std::string temp;
  Handle h = kNoHandle;
  ASSERT_EQ(os_.CreateTemp(At("out.txt"), temp, h), dos::kOk);
  std::u16string wide;
  ASSERT_TRUE(Utf16FromUtf8(temp, wide));
  const std::wstring path(wide.begin(), wide.end());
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

  // Closed in an orderly way it stays, for the rename.
  ASSERT_EQ(os_.CreateTemp(At("out.txt"), temp, h), dos::kOk);
  std::uint32_t put = 0;
  ASSERT_EQ(os_.Write(h, "new", 3, put), dos::kOk);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  EXPECT_EQ(os_.Rename(temp, At("out.txt")), dos::kOk);
  EXPECT_EQ(Get("out.txt"), "new");
}

TEST_F(WindowsOsTest, TheReplacementKeepsTheReplacedFilesAttributes) {
  Put("target", "old");
  Put("new", "fresh");
  ASSERT_TRUE(SetFileAttributesW((dir_ / "target").c_str(),
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW((dir_ / "new").c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(os_.Rename(At("new"), At("target")), dos::kOk);
  EXPECT_EQ(Get("target"), "fresh");
  const DWORD attributes = GetFileAttributesW((dir_ / "target").c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_SYSTEM) << attributes;
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_HIDDEN) << attributes;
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

TEST(WindowsOsConsole, RedirectedOutputIsCodePage437BytesAsGiven) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  WindowsOs os;
  EXPECT_FALSE(os.ConsoleIsUtf8Terminal());
  auto write = [&](std::string_view text) {
    EXPECT_EQ(os.ConsoleWrite(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              dos::kOk);
  };
  write("\t\xD5\xCD\xB8 line\r\n");        // a drawn line: its own bytes, no CR added
  write("File P\xC3\xA4ss.txt written!");  // a name in UTF-8, all of it in code page 437
  write("File \xE6\x97\xA5.txt");          // a name beyond code page 437 stays as it is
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
