// The Windows executables under Wine, run from Linux as a user's scripts would run them, next
// to the Linux builds of the same source: the same screens, cipher files that move between
// the systems unchanged, drive-letter names, the failures and the user break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tool_runner.h"
#include "support/reports.h"
#include "support/vectors.h"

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

// The kinds of file a run in place is told apart by, seen from Linux.
bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Through a link, in place means the file the link leads to: it is enciphered (no plaintext
// stays there), the link stays a link, and nothing else is removed.
TEST(WindowsEndToEnd, InPlaceThroughALinkEnciphersTheFileItLeadsTo) {
  for (const Tool* tool : kWindowsTools) {
    TempDir dir;
    const std::string plain = RandomBytes(50000, 21);
    mkdir((dir / "sub").c_str(), 0755);
    WriteFile(dir / "t.txt", plain);
    ASSERT_EQ(symlink("t.txt", (dir / "l.txt").c_str()), 0);
    ASSERT_EQ(symlink("l.txt", (dir / "chain.txt").c_str()), 0);
    ASSERT_EQ(symlink("../t.txt", (dir / "sub/far.txt").c_str()), 0);
    for (const std::string link : {"l.txt", "chain.txt", "sub\\far.txt"}) {
      SCOPED_TRACE(tool->label + " " + link);
      const Result e = RunTool(*tool, {"E", kKey, link, link}, dir.path());
      ASSERT_EQ(e.exit_code, 0) << e.out;
      EXPECT_EQ(ReadFile(dir / "t.txt").size(), 50000u + 24u) << "the target is enciphered";
      EXPECT_TRUE(IsLink(dir / "l.txt") && IsLink(dir / "chain.txt") &&
                  IsLink(dir / "sub/far.txt"));
      const Result d = RunTool(*tool, {"D", kKey, link, link}, dir.path());
      ASSERT_EQ(d.exit_code, 0) << d.out;
      EXPECT_TRUE(ReadFile(dir / "t.txt") == plain);
      EXPECT_EQ(Listing(dir.path()),
                (std::vector<std::string>{"chain.txt", "l.txt", "sub", "t.txt"}));
    }
  }
}

// A name that differs only in case from the file's, beside it in a directory that tells case
// apart: in place, the file is replaced under its own name and the other is left alone.
TEST(WindowsEndToEnd, InPlaceBesideANameDifferingInCaseLosesNothing) {
  for (const Tool* tool : kWindowsTools) {
    SCOPED_TRACE(tool->label);
    TempDir dir;
    const std::string plain = RandomBytes(30000, 22);
    WriteFile(dir / "data.txt", plain);
    WriteFile(dir / "DATA.TXT", "the other file");
    const Result e = RunTool(*tool, {"E", kKey, "data.txt", "data.txt"}, dir.path());
    ASSERT_EQ(e.exit_code, 0) << e.out;
    EXPECT_EQ(ReadFile(dir / "data.txt").size(), 30000u + 24u);
    EXPECT_EQ(ReadFile(dir / "DATA.TXT"), "the other file");
    ASSERT_EQ(RunTool(*tool, {"D", kKey, "data.txt", "data.txt"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "data.txt") == plain);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"DATA.TXT", "data.txt"}));
  }
}

// In place through another spelling of the same file, the file keeps its own name.
TEST(WindowsEndToEnd, InPlaceThroughAnotherSpellingKeepsTheFilesName) {
  TempDir dir;
  const std::string plain = RandomBytes(20000, 23);
  // Drive Y: is the same directory as Z:'s path to it.
  const std::string drive = std::string(QSH_WINE_PREFIX) + "/dosdevices/y:";
  unlink(drive.c_str());
  const bool mapped = symlink(dir.path().c_str(), drive.c_str()) == 0;
  std::vector<std::string> spellings = {"REPORT.TXT", "report.txt",
                                        "\\\\?\\" + DrivePath(dir / "Report.txt"),
                                        DrivePath(dir / "sub/../REPORT.txt")};
  if (mapped) spellings.push_back("Y:\\rePort.TXT");
  mkdir((dir / "sub").c_str(), 0755);
  for (const Tool* tool : kWindowsTools) {
    for (const std::string& name : spellings) {
      SCOPED_TRACE(tool->label + " " + name);
      WriteFile(dir / "Report.txt", plain);
      const Result e = RunTool(*tool, {"E", kKey, name, name}, dir.path());
      ASSERT_EQ(e.exit_code, 0) << e.out;
      EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"Report.txt", "sub"}));
      EXPECT_EQ(ReadFile(dir / "Report.txt").size(), 20000u + 24u);
    }
  }
  if (mapped) unlink(drive.c_str());
}

// The user alone may read a plain file that D makes, and a file replaced keeps who may read
// it: at the Unix level under Wine too (Wine keeps access in the mode bits). A mode Wine's
// access lists cannot tell (the group's own bits) comes out narrower, never wider.
TEST(WindowsEndToEnd, WhoMayReadTheResultHoldsAtTheUnixLevel) {
  for (const Tool* tool : kWindowsTools) {
    SCOPED_TRACE(tool->label);
    TempDir dir;
    WriteFile(dir / "plain.bin", "secret bytes");
    ASSERT_EQ(RunTool(*tool, {"E", kKey, "plain.bin", "c.qsx"}, dir.path()).exit_code, 0);
    ASSERT_EQ(RunTool(*tool, {"D", kKey, "c.qsx", "new.bin"}, dir.path()).exit_code, 0);
    EXPECT_EQ(Mode(dir / "new.bin"), 0600u);
    const std::pair<unsigned, unsigned> kept[] = {
        {0644, 0644}, {0600, 0600}, {0666, 0666}, {0640, 0600}};
    for (const auto& [before, after] : kept) {
      SCOPED_TRACE(before);
      WriteFile(dir / "X.QSX", "plain in place");
      chmod((dir / "X.QSX").c_str(), before);
      ASSERT_EQ(RunTool(*tool, {"E", kKey, "X.QSX"}, dir.path()).exit_code, 0);
      EXPECT_EQ(Mode(dir / "X.QSX"), after);
      // An existing output, replaced whole, likewise.
      WriteFile(dir / "out.bin", "old");
      chmod((dir / "out.bin").c_str(), before);
      ASSERT_EQ(RunTool(*tool, {"D", kKey, "c.qsx", "out.bin"}, dir.path()).exit_code, 0);
      EXPECT_EQ(ReadFile(dir / "out.bin"), "secret bytes");
      EXPECT_EQ(Mode(dir / "out.bin"), after);
    }
  }
}

// Names within Windows' 255 units whose UTF-8 is longer than 200 bytes, in place.
TEST(WindowsEndToEnd, LongNonAsciiNamesWorkInPlace) {
  std::string cjk;
  for (int i = 0; i < 70; ++i) cjk += "\xE4\xB8\xAD";
  std::string accents = "x";
  for (int i = 0; i < 101; ++i) accents += "\xC3\xA9";
  for (const Tool* tool : kWindowsTools) {
    for (const std::string& name : {cjk + ".txt", accents}) {
      SCOPED_TRACE(tool->label + " " + name);
      TempDir dir;
      const std::string plain = RandomBytes(10000, 24);
      WriteFile(dir / name, plain);
      const Result e = RunTool(*tool, {"E", kKey, name, name}, dir.path());
      ASSERT_EQ(e.exit_code, 0) << e.out;
      EXPECT_EQ(ReadFile(dir / name).size(), 10000u + 24u);
      ASSERT_EQ(RunTool(*tool, {"D", kKey, name, name}, dir.path()).exit_code, 0);
      EXPECT_TRUE(ReadFile(dir / name) == plain);
      EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{name});
    }
  }
}

// The DOS tool saved its extension in code page 437; on Windows the default name takes it so.
TEST(WindowsEndToEnd, ADosExtensionIsRestoredAsCodePage437) {
  TempDir dir;
  WriteFile(dir / "f.\x82xt", "from DOS");  // a name of DOS bytes, as Linux keeps them
  ASSERT_EQ(RunTool(kLinux386, {"E", kKey, "f.\x82xt", "f.qsx"}, dir.path()).exit_code, 0);
  // QSH-86 writes the name part in capitals, as DOS did.
  for (const auto& [tool, name] :
       {std::pair{&kWin386, "f.\xC3\xA9xt"}, {&kWin86, "F.\xC3\xA9xt"}}) {
    SCOPED_TRACE(tool->label);
    const Result d = RunTool(*tool, {"D", kKey, "f.qsx"}, dir.path());
    ASSERT_EQ(d.exit_code, 0) << d.out;
    EXPECT_EQ(ReadFile(dir / name), "from DOS");                    // "f.éxt"
    EXPECT_TRUE(d.out.ends_with(".\x82xt written!\r\n")) << d.out;  // é in code page 437
    unlink((dir / name).c_str());
  }
}

// D into a device or a pipe: exactly the plain bytes, and the run ends normally.
TEST(WindowsEndToEnd, DevicesAndPipesGetExactlyThePlainBytes) {
  TempDir dir;
  const std::string plain = RandomBytes(1003, 25);
  WriteFile(dir / "plain.bin", plain);
  ASSERT_EQ(RunTool(kLinux386, {"E", kKey, "plain.bin", "c.qsx"}, dir.path()).exit_code, 0);
  for (const Tool* tool : kWindowsTools) {
    for (const std::string device : {"NUL", "nul", "Z:\\dev\\null"}) {
      SCOPED_TRACE(tool->label + " " + device);
      const Result d = RunTool(*tool, {"D", kKey, "c.qsx", device}, dir.path());
      EXPECT_EQ(d.exit_code, 0) << d.out;
      EXPECT_TRUE(d.out.ends_with(" written!\r\n")) << d.out;
    }
    SCOPED_TRACE(tool->label + " FIFO");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
      const int fd = open((dir / "fifo").c_str(), O_RDONLY);
      char buffer[4096];
      for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
      if (fd >= 0) close(fd);
    });
    const Result d = RunTool(*tool, {"D", kKey, "c.qsx", "fifo"}, dir.path());
    if (d.exit_code != 0) {
      // Let the reader go, should the run never have opened the FIFO.
      const int fd = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    reader.join();
    EXPECT_EQ(d.exit_code, 0) << d.out;
    EXPECT_TRUE(got == plain) << got.size();
    unlink((dir / "fifo").c_str());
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
  symlink("gone.qsx", (dir / "dangling.qsx").c_str());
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
      // Its size says nothing: refused as on Linux, not made an empty cipher file.
      {"a file of size 0 that yields bytes",
       {"E", kKey, "Z:\\proc\\self\\status"},
       2,
       "\r\nFile Z:\\proc\\self\\status does not exist! Aborting...\r\n"},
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
      // Refused before the run, as on Linux, not after it inside the unexpected-problem frame.
      {"read-only file in place",
       {"E", kKey, "locked.qsx", "locked.qsx"},
       5,
       please + HaltReport(5, "File access denied ")},
      // Wine shows no link whose target is missing, and makes nothing through it: the name is
      // taken, and nothing appears where it leads.
      {"output a link to nothing",
       {"E", kKey, "plain.txt", "dangling.qsx"},
       5,
       please + HaltReport(5, "File access denied ")},
      {"output name longer than any name",
       {"E", kKey, "plain.txt", std::string(300, 'n')},
       3,
       please + HaltReport(3, "Path not found ")},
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
      EXPECT_FALSE(Exists(dir / "gone.qsx"));
      unlink((dir / "small/c.qsx").c_str());
    }
  }
  if (!drive.ready()) {
    GTEST_SKIP() << "no full disk: mounting a small tmpfs needs root";
  }
}

// Every file below and beside a directory, by path.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The committed refusal vectors through the Windows tools: the exit code and the line each
// states, as on Linux, no file made (not even beside the working directory, where a crafted
// extension would point) and the cipher file left as it was.
TEST(WindowsEndToEnd, EveryCommittedRefusalIsRefusedAsItStates) {
  const std::vector<testing::Vector> refusals =
      testing::LoadVectors(std::string(QSH_TEST_VECTORS) + "/refusals");
  ASSERT_GE(refusals.size(), 25u) << "tests/vectors/refusals not found";
  for (const Tool* tool : kWindowsTools) {
    TempDir dir;
    const std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    for (const testing::Vector& v : refusals) {
      SCOPED_TRACE(tool->label + " " + v.path);
      ASSERT_FALSE(v.expect.success);
      ASSERT_EQ(v.expect.exit_code, 254) << "a refusal ends as an invalid file";
      const std::string& name = v.Field("name");
      WriteFile(sub + "/" + name, v.Payload());
      std::vector<std::string> args{"D", kKey, name};
      if (v.Field("output") != "-") args.push_back(v.Field("output"));
      const std::vector<std::string> before = Tree(dir.path());
      const Result r = RunTool(*tool, args, sub);
      EXPECT_EQ(r.exit_code, v.expect.exit_code) << r.out;
      const std::string line = v.expect.message + "\r\n";
      EXPECT_TRUE(r.out.ends_with("\n" + line + HaltReport(254, "Invalid File "))) << r.out;
      EXPECT_EQ(Tree(dir.path()), before) << "a refusal makes no file";
      EXPECT_TRUE(ReadFile(sub + "/" + name) == v.Payload());
      unlink((sub + "/" + name).c_str());
    }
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
  // The files are compared with copies kept elsewhere by cmp: reading 128 MiB into memory
  // two or three times after each of the runs cost far more than the runs themselves.
  TempDir dir;
  TempDir originals;
  WriteFile(originals / "big.bin", RandomBytes(256u * 1024 * 1024, 11));
  ASSERT_EQ(RunTool(kLinux386, {"E", "key", "big.bin", "big.qsx"}, originals.path()).exit_code, 0);
  for (const std::string name : {"big.bin", "big.qsx"}) {
    std::filesystem::copy_file(originals / name, dir / name);
  }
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
          std::filesystem::copy_file(originals / "big.bin", dir / "X.QSX",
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
        EXPECT_TRUE(SameBytes(dir / "big.bin", originals / "big.bin"));
        EXPECT_TRUE(SameBytes(dir / "big.qsx", originals / "big.qsx"));
        if (mode == "in-place") {
          EXPECT_TRUE(SameBytes(dir / "X.QSX", originals / "big.bin"));
          for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(e.path().filename().string().find(".qsh"), std::string::npos);
          }
        }
      }
    }
  }
}

// For a run in place, 255 means the input is untouched and 0 that the whole result replaced
// it, wherever the break falls: over the run, around the moment the result takes the name,
// and after.
TEST(WindowsEndToEnd, ABreakInPlaceAtAnyMomentLeavesTheOldFileOrTheWholeResult) {
  TempDir dir;
  const std::string plain = RandomBytes(6u * 1024 * 1024 + 3, 26);
  std::mt19937 random(26);
  for (const Tool* tool : kWindowsTools) {
    // The check of what is left counts this tool's runs alone.
    std::filesystem::remove(dir / "back");
    // How long a whole run takes here: the breaks are spread over it and a little past it.
    WriteFile(dir / "X.QSX", plain);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTool(*tool, {"E", "key", "X.QSX"}, dir.path()).exit_code, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    int halted = 0;
    int finished = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
      WriteFile(dir / "X.QSX", plain);
      const auto delay = std::chrono::milliseconds(random() % (whole.count() * 5 / 4 + 1));
      const Interrupted r = RunAndInterrupt(*tool, {"E", "key", "X.QSX"}, dir.path(), delay, true);
      SCOPED_TRACE(tool->label + " break after " + std::to_string(delay.count()) + " ms");
      const std::string now = ReadFile(dir / "X.QSX");
      if (r.exit_code == 255) {
        ++halted;
        EXPECT_TRUE(now == plain) << "halted, but the input changed";
      } else {
        ++finished;
        EXPECT_EQ(r.exit_code, 0) << r.out;
        ASSERT_EQ(now.size(), plain.size() + 5 + 16) << "finished, but no whole result";
        ASSERT_EQ(RunTool(*tool, {"D", "key", "X.QSX", "back"}, dir.path()).exit_code, 0);
        EXPECT_TRUE(ReadFile(dir / "back") == plain);
        std::filesystem::remove(dir / "back");
      }
      EXPECT_EQ(Listing(dir.path()).size(), 1u) << "nothing else is left";
    }
    std::printf("%s: %d halted, %d finished\n", tool->label.c_str(), halted, finished);
  }
}

}  // namespace
}  // namespace qsh::e2e
