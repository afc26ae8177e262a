// The Windows executables under Wine, run from Linux as a user's scripts would run them, next
// to the Linux builds of the same source: the same screens, cipher files that move between
// the systems unchanged, drive-letter names, the failures and the user break.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/tool_runner.h"
#include "support/reports.h"

namespace qsh::e2e {
namespace {

using testing::HaltReport;

constexpr const char* kKey = "Long_Phrase_Here";

// A tool of one system: the Windows ones start through Wine.
struct Tool {
  std::string label;
  std::string path;
  bool windows;
};

std::string WindowsTool(const std::string& name) {
  return std::string(QSH_WINDOWS_TOOLS_DIR) + "/" + name + ".exe";
}

const Tool kWin386{"QSH-386.exe", WindowsTool("QSH-386"), true};
const Tool kWin86{"QSH-86.exe", WindowsTool("QSH-86"), true};
const Tool kLinux386{"QSH-386", ToolPath("QSH-386"), false};
const Tool kLinux86{"QSH-86", ToolPath("QSH-86"), false};
const Tool* const kWindowsTools[] = {&kWin386, &kWin86};
const Tool* const kAllTools[] = {&kWin386, &kWin86, &kLinux386, &kLinux86};

std::vector<std::string> WineArgs(const Tool& tool, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--loader", QSH_WINE_LOADER, "--prefix", QSH_WINE_PREFIX,
                                  tool.path};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

Result RunTool(const Tool& tool, const std::vector<std::string>& args, const std::string& cwd,
               const std::string& stdout_file = "") {
  if (!tool.windows) return Exec(tool.path, args, cwd, stdout_file);
  return Exec(QSH_WINE_RUN, WineArgs(tool, args), cwd, stdout_file);
}

// The time of day differs from run to run; everything else must not.
std::string WithoutTimes(const std::string& out) {
  static const std::regex time_line("\r\n[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}\r\n");
  return std::regex_replace(out, time_line, "\r\n<time>\r\n");
}

// The name Wine gives a Linux path: on drive Z:, with backslashes.
std::string DrivePath(const std::string& linux_path) {
  std::string out = "Z:" + linux_path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

TEST(WindowsEndToEnd, ScreensAreByteForByteThoseOfTheLinuxBuilds) {
  TempDir dir;
  WriteFile(dir / "REPORT.TXT", RandomBytes(100000, 1));
  WriteFile(dir / "short.qsx", "fifteen bytes..");
  const std::vector<std::vector<std::string>> commands = {
      {},
      {"?"},
      {"X", kKey, "REPORT.TXT"},
      {"E", kKey},
      {"E", kKey, "nothing.txt"},
      {"E", kKey, "REPORT.TXT", "OUT.QSX"},
      {"D", kKey, "OUT.QSX", "BACK.TXT"},
      {"D", kKey, "short.qsx", "out"},
      {"D", kKey, "REPORT.TXT", "out"},
  };
  for (const auto& [windows, linux_tool] :
       {std::pair{&kWin386, &kLinux386}, {&kWin86, &kLinux86}}) {
    for (const auto& args : commands) {
      const Result w = RunTool(*windows, args, dir.path());
      const Result l = RunTool(*linux_tool, args, dir.path());
      SCOPED_TRACE(windows->label + " " + ::testing::PrintToString(args));
      EXPECT_EQ(w.exit_code, l.exit_code);
      EXPECT_EQ(WithoutTimes(w.out), WithoutTimes(l.out));
    }
  }
  // The help screen itself, so that two wrong screens cannot agree.
  const Result help = RunTool(kWin86, {}, dir.path());
  EXPECT_TRUE(help.out.starts_with(
      "\r\n\t:::::::::::::: Quilt-Shroud CRYPT-Utility v1.6e  ::::::::::::::\r\n"));
  EXPECT_NE(help.out.find("\xD5\xCD\xCD"), std::string::npos) << "the box in code page 437";
  EXPECT_EQ(help.out.find("\r\r\n"), std::string::npos);  // binary mode: no CR added
  EXPECT_EQ(help.exit_code, 0);
}

TEST(WindowsEndToEnd, CpuKindReportsAsTheLinuxBuildDoes) {
  TempDir dir;
  const Tool windows{"CPUKIND.exe", WindowsTool("CPUKIND"), true};
  const Tool linux_tool{"CPUKIND", ToolPath("CPUKIND"), false};
  const Result w = RunTool(windows, {}, dir.path());
  const Result l = RunTool(linux_tool, {}, dir.path());
  EXPECT_EQ(w.exit_code, 0);
  EXPECT_EQ(w.out, l.out);  // CR LF, never CR CR LF
  EXPECT_EQ(w.out.find("\r\r\n"), std::string::npos);
  EXPECT_NE(w.out.find("\r\n"), std::string::npos);
}

TEST(WindowsEndToEnd, CipherFilesMoveBetweenTheSystemsUnchanged) {
  TempDir dir;
  for (std::size_t size : {0u, 1u, 45056u, 45057u, 100000u, 3u * 1024 * 1024 + 5}) {
    const std::string plain = RandomBytes(size, static_cast<unsigned>(size) + 7);
    WriteFile(dir / "plain.bin", plain);
    for (const Tool* writer : kAllTools) {
      ASSERT_EQ(RunTool(*writer, {"E", kKey, "plain.bin", "c.qsx"}, dir.path()).exit_code, 0);
      const std::string cipher = ReadFile(dir / "c.qsx");
      for (const Tool* reader : kAllTools) {
        if (!writer->windows && !reader->windows) continue;  // the Linux suites do these
        SCOPED_TRACE(std::to_string(size) + " " + writer->label + " -> " + reader->label);
        ASSERT_EQ(RunTool(*reader, {"D", kKey, "c.qsx", "back.bin"}, dir.path()).exit_code, 0);
        EXPECT_TRUE(ReadFile(dir / "back.bin") == plain);
        EXPECT_TRUE(ReadFile(dir / "c.qsx") == cipher);
      }
    }
  }
}

TEST(WindowsEndToEnd, ADosKeyGivesTheSameCipherFileOnEverySystem) {
  TempDir dir;
  WriteFile(dir / "plain.txt", "typed on DOS");
  // "Pässword" as the DOS console delivered it (code page 437) and as typed in UTF-8.
  const std::string dos_key = "P\x84ssword";
  const std::string utf8_key = "P\xC3\xA4ssword";
  ASSERT_EQ(RunTool(kLinux386, {"E", dos_key, "plain.txt", "dos.qsx"}, dir.path()).exit_code, 0);
  for (const Tool* tool : kAllTools) {
    SCOPED_TRACE(tool->label);
    ASSERT_EQ(RunTool(*tool, {"D", utf8_key, "dos.qsx", "back.txt"}, dir.path()).exit_code, 0);
    EXPECT_EQ(ReadFile(dir / "back.txt"), "typed on DOS");
  }
}

// Wine makes one command line of the Linux arguments, and the program splits it again by the
// Windows rules: spaces, quotes and backslashes must come back as they went in.
TEST(WindowsEndToEnd, TheCommandLineIsSplitByTheWindowsRules) {
  TempDir dir;
  WriteFile(dir / "two words.txt", "spaced");
  const std::string key = "a \"quoted\" key\\ with\\\\ backslashes\\";
  const Result e = RunTool(kWin386, {"E", key, "two words.txt"}, dir.path());
  ASSERT_EQ(e.exit_code, 0) << e.out;
  EXPECT_TRUE(e.out.ends_with("\r\ntwo words.QSX written!\r\n")) << e.out;
  ASSERT_EQ(RunTool(kLinux386, {"D", key, "two words.QSX", "back.txt"}, dir.path()).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "back.txt"), "spaced");
  // An empty argument holds its place.
  const Result empty = RunTool(kWin86, {"E", "", "two words.txt"}, dir.path());
  EXPECT_EQ(WithoutTimes(empty.out),
            WithoutTimes(RunTool(kLinux86, {"E", "", "two words.txt"}, dir.path()).out));
}

TEST(WindowsEndToEnd, DefaultNamesWithDriveLetterPaths) {
  // Windows names ignore case, so each build works in a directory of its own.
  struct Case {
    const Tool* tool;
    const char* cipher;
    const char* plain;
  } const cases[] = {{&kWin86, "REPORT.QSX", "REPORT.TXT"}, {&kWin386, "report.QSX", "report.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool->label);
    TempDir dir;
    mkdir((dir / "docs").c_str(), 0755);
    WriteFile(dir / "docs/report.txt", "plain text");
    const Result e = RunTool(*c.tool, {"E", kKey, DrivePath(dir / "docs/report.txt")}, dir.path());
    ASSERT_EQ(e.exit_code, 0);
    EXPECT_TRUE(e.out.ends_with(std::string("\r\n") + c.cipher + " written!\r\n")) << e.out;
    EXPECT_TRUE(Exists(dir / c.cipher));
    // Back with the saved extension, through another spelling of the same place.
    const Result d =
        RunTool(*c.tool, {"D", kKey, std::string("docs\\..\\") + c.cipher}, dir.path());
    ASSERT_EQ(d.exit_code, 0);
    EXPECT_EQ(ReadFile(dir / c.plain), "plain text");
    // A name without an extension, given with forward slashes.
    WriteFile(dir / "docs/README", "x");
    const Result r = RunTool(*c.tool, {"E", kKey, "docs/README"}, dir.path());
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.ends_with("\r\nREADME.QSX written!\r\n"));
  }
}

TEST(WindowsEndToEnd, InPlaceThroughEveryNameOfTheInput) {
  for (const Tool* tool : kWindowsTools) {
    TempDir dir;
    const std::string plain = RandomBytes(70000, 4);
    WriteFile(dir / "X.QSX", plain);
    ASSERT_EQ(link((dir / "X.QSX").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(RunTool(*tool, {"E", kKey, "X.QSX"}, dir.path()).exit_code, 0);
    EXPECT_EQ(ReadFile(dir / "X.QSX").size(), 70024u);
    ASSERT_EQ(RunTool(*tool, {"D", kKey, "X.QSX", ".\\X.QSX"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "X.QSX") == plain);
    // The hard link still holds the first bytes; the output named through it is the input.
    ASSERT_EQ(RunTool(*tool, {"E", kKey, "hard", DrivePath(dir / "hard")}, dir.path()).exit_code,
              0);
    ASSERT_EQ(RunTool(*tool, {"D", kKey, "hard", "back"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "back") == plain);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename().string().find(".qsh"), std::string::npos) << e.path();
    }
  }
}

// A small tmpfs that Wine sees as drive Q:, for as long as the object lives.
class SmallDrive {
 public:
  explicit SmallDrive(const std::string& mount_point) : mount_point_(mount_point) {
    mkdir(mount_point.c_str(), 0755);
    if (geteuid() != 0 || mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) {
      return;
    }
    mounted_ = true;
    link_ = std::string(QSH_WINE_PREFIX) + "/dosdevices/q:";
    unlink(link_.c_str());
    linked_ = symlink(mount_point.c_str(), link_.c_str()) == 0;
  }
  ~SmallDrive() {
    if (linked_) unlink(link_.c_str());
    if (mounted_) umount(mount_point_.c_str());
  }
  bool ready() const { return mounted_ && linked_; }

 private:
  std::string mount_point_;
  std::string link_;
  bool mounted_ = false;
  bool linked_ = false;
};

struct FailureCase {
  std::string what;
  std::vector<std::string> args;
  int exit_code;
  std::string tail;  // how the console ends
};

TEST(WindowsEndToEnd, FailuresReportTheirDosNumbersAndLeaveTheInputAlone) {
  TempDir dir;
  const std::string plain = RandomBytes(400000, 2);
  WriteFile(dir / "plain.txt", plain);
  mkdir((dir / "adir").c_str(), 0755);
  WriteFile(dir / "locked.qsx", "old");
  chmod((dir / "locked.qsx").c_str(), 0444);  // read-only, as Wine shows it
  const std::string please = "\r\nPlease correct the problem and try again...\r\n";
  const std::string full = "\r\n\r\nUnable to write Disk: Check for Disk Full...\r\n" +
                           HaltReport(101, "Disk write error ");
  std::vector<FailureCase> cases = {
      {"missing input",
       {"E", kKey, "nothing.txt"},
       2,
       "\r\nFile nothing.txt does not exist! Aborting...\r\n"},
      {"input in a missing directory",
       {"E", kKey, "no\\such.txt"},
       3,
       "\r\nFile no\\such.txt does not exist! Aborting...\r\n"},
      {"directory as input",
       {"E", kKey, "adir"},
       2,
       "\r\nFile adir does not exist! Aborting...\r\n"},
      {"NUL as input", {"E", kKey, "NUL"}, 2, "\r\nFile NUL does not exist! Aborting...\r\n"},
      {"output in a missing directory",
       {"E", kKey, "plain.txt", "no\\out.qsx"},
       3,
       please + HaltReport(3, "Path not found ")},
      {"output is a directory",
       {"E", kKey, "plain.txt", "adir"},
       5,
       please + HaltReport(5, "File access denied ")},
      {"read-only output file",
       {"E", kKey, "plain.txt", "locked.qsx"},
       5,
       please + HaltReport(5, "File access denied ")},
  };
  SmallDrive drive(dir / "small");
  if (drive.ready()) {
    cases.push_back({"full disk", {"E", kKey, "plain.txt", "Q:\\c.qsx"}, 101, full});
  }
  for (const Tool* tool : kWindowsTools) {
    for (const FailureCase& c : cases) {
      const Result r = RunTool(*tool, c.args, dir.path());
      EXPECT_EQ(r.exit_code, c.exit_code) << tool->label << ": " << c.what << "\n" << r.out;
      EXPECT_TRUE(r.out.ends_with(c.tail)) << tool->label << ": " << c.what << "\n" << r.out;
      EXPECT_TRUE(ReadFile(dir / "plain.txt") == plain);
      EXPECT_EQ(ReadFile(dir / "locked.qsx"), "old");
      unlink((dir / "small/c.qsx").c_str());
    }
  }
  if (!drive.ready()) {
    GTEST_SKIP() << "no full disk: mounting a small tmpfs needs root";
  }
}

TEST(WindowsEndToEnd, AFullDriveInPlaceLeavesTheInputAndNothingElse) {
  TempDir dir;
  SmallDrive drive(dir / "small");
  if (!drive.ready()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string input = RandomBytes(160 * 1024, 9);
  for (const Tool* tool : kWindowsTools) {
    WriteFile(dir / "small/IN.QSX", input);
    const Result r = RunTool(*tool, {"E", kKey, "Q:\\IN.QSX", "Q:\\in.qsx"}, dir.path());
    EXPECT_EQ(r.exit_code, 101) << r.out;
    EXPECT_TRUE(ReadFile(dir / "small/IN.QSX") == input);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir / "small")) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"IN.QSX"}) << tool->label;
  }
}

TEST(WindowsEndToEnd, UnwritableConsoleEndsWithAnErrorCode) {
  TempDir dir;
  WriteFile(dir / "p", "abc");
  for (const Tool* tool : kWindowsTools) {
    EXPECT_EQ(RunTool(*tool, {}, dir.path(), "/dev/full").exit_code, 101) << tool->label;
    EXPECT_EQ(RunTool(*tool, {"E", kKey, "p", "c"}, dir.path(), "/dev/full").exit_code, 101);
    EXPECT_EQ(ReadFile(dir / "p"), "abc");
  }
}

// SIGINT to the Wine process arrives in the program as Ctrl-C.
struct Interrupted {
  int exit_code;  // -1 when the process died by a signal
  std::string out;
};

Interrupted RunAndInterrupt(const Tool& tool, const std::vector<std::string>& args,
                            const std::string& cwd, std::chrono::milliseconds delay, bool drain) {
  const Signalled s = RunAndSignal(QSH_WINE_RUN, WineArgs(tool, args), cwd, delay, SIGINT, drain);
  return {WIFEXITED(s.status) ? WEXITSTATUS(s.status) : -1, s.out};
}

TEST(WindowsEndToEnd, SigintArrivesAsCtrlCAndEndsEachBuildWithItsReport) {
  TempDir dir;
  const std::string plain = RandomBytes(128u * 1024 * 1024, 11);
  WriteFile(dir / "big.bin", plain);
  ASSERT_EQ(RunTool(kLinux386, {"E", "key", "big.bin", "big.qsx"}, dir.path()).exit_code, 0);
  const std::string cipher = ReadFile(dir / "big.qsx");
  struct Moment {
    int ms;
    bool drain;
  } const moments[] = {{30, true}, {300, true}, {150, false}};
  for (const Moment& moment : moments) {
    for (const Tool* tool : kWindowsTools) {
      for (const std::string mode : {"E", "D", "in-place"}) {
        std::vector<std::string> args;
        if (mode == "E") args = {"E", "key", "big.bin", "out"};
        if (mode == "D") args = {"D", "key", "big.qsx", "out"};
        if (mode == "in-place") {
          std::filesystem::copy_file(dir / "big.bin", dir / "X.QSX",
                                     std::filesystem::copy_options::overwrite_existing);
          args = {"E", "key", "X.QSX"};
        }
        const Interrupted r = RunAndInterrupt(*tool, args, dir.path(),
                                              std::chrono::milliseconds(moment.ms), moment.drain);
        SCOPED_TRACE(tool->label + " " + mode + " after " + std::to_string(moment.ms) + " ms" +
                     (moment.drain ? "" : ", console blocked"));
        ASSERT_NE(r.exit_code, 0) << "the run ended before the break; use a larger file";
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_TRUE(EndsWithBreakReport(r.out, tool == &kWin86));
        EXPECT_TRUE(ReadFile(dir / "big.bin") == plain);
        EXPECT_TRUE(ReadFile(dir / "big.qsx") == cipher);
        if (mode == "in-place") {
          EXPECT_TRUE(ReadFile(dir / "X.QSX") == plain);
          for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(e.path().filename().string().find(".qsh"), std::string::npos);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qsh::e2e
