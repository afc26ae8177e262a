// The Windows executables under Wine, run from Linux as a user's scripts would run them, next
// to the Linux builds of the same source: the same screens, cipher files that move between
// the systems unchanged, and what Windows alone has: drive letters, names that ignore case,
// other spellings of a name and code page 437 names. The behaviours both systems share (in
// place, the failures, devices and pipes, the user break) run from their own files (system.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "e2e/system.h"
#include "e2e/tool_runner.h"
#include "e2e/windows/windows_system.h"
#include "support/vectors.h"

namespace qsh::e2e {
namespace {

constexpr const char* kKey = "Long_Phrase_Here";

const SystemTool kWin386 = WindowsTool("QSH-386");
const SystemTool kWin86 = WindowsTool("QSH-86");
const SystemTool kLinux386 = LinuxTool("QSH-386");
const SystemTool kLinux86 = LinuxTool("QSH-86");
const SystemTool* const kWindowsTools[] = {&kWin386, &kWin86};
const SystemTool* const kAllTools[] = {&kWin386, &kWin86, &kLinux386, &kLinux86};

bool IsWindows(const SystemTool& tool) {
  return tool.label.ends_with(".exe");
}

// The time of day differs from run to run; everything else must not.
std::string WithoutTimes(const std::string& out) {
  static const std::regex time_line("\r\n[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}\r\n");
  return std::regex_replace(out, time_line, "\r\n<time>\r\n");
}

TEST(WindowsEndToEnd, ScreensAreByteForByteThoseOfTheLinuxBuilds) {
  TempDir dir;
  WriteFile(dir / "REPORT.TXT", Pattern(100000, 1));
  // Too short for a trailer.
  WriteFile(dir / "short.qsx", testing::LoadVector(std::string(QSH_TEST_VECTORS) +
                                                   "/refusals/shorter_than_a_trailer_15.txt")
                                   .Payload());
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
      const Result w = windows->Run(args, dir.path());
      const Result l = linux_tool->Run(args, dir.path());
      SCOPED_TRACE(windows->label + " " + ::testing::PrintToString(args));
      EXPECT_EQ(w.exit_code, l.exit_code);
      EXPECT_EQ(WithoutTimes(w.out), WithoutTimes(l.out));
    }
  }
  // The help screen itself, so that two wrong screens cannot agree.
  const Result help = kWin86.Run({}, dir.path());
  EXPECT_TRUE(help.out.starts_with(
      "\r\n\t:::::::::::::: Quilt-Shroud CRYPT-Utility v1.6e  ::::::::::::::\r\n"));
  EXPECT_NE(help.out.find("\xD5\xCD\xCD"), std::string::npos) << "the box in code page 437";
  EXPECT_EQ(help.out.find("\r\r\n"), std::string::npos);  // binary mode: no CR added
  EXPECT_EQ(help.exit_code, 0);
}

TEST(WindowsEndToEnd, CpuKindReportsAsTheLinuxBuildDoes) {
  TempDir dir;
  const SystemTool windows = WindowsTool("CPUKIND");
  const SystemTool linux_tool = LinuxTool("CPUKIND");
  const Result w = windows.Run({}, dir.path());
  const Result l = linux_tool.Run({}, dir.path());
  EXPECT_EQ(w.exit_code, 0);
  EXPECT_EQ(w.out, l.out);  // CR LF, never CR CR LF
  EXPECT_EQ(w.out.find("\r\r\n"), std::string::npos);
  EXPECT_NE(w.out.find("\r\n"), std::string::npos);
}

TEST(WindowsEndToEnd, CipherFilesMoveBetweenTheSystemsUnchanged) {
  TempDir dir;
  for (std::size_t size : {0u, 1u, kChunkBytes, kChunkBytes + 1, 100000u, 3u * 1024 * 1024 + 5}) {
    const std::string plain = Pattern(size, static_cast<unsigned>(size) + 7);
    WriteFile(dir / "plain.bin", plain);
    for (const SystemTool* writer : kAllTools) {
      ASSERT_EQ(writer->Run({"E", kKey, "plain.bin", "c.qsx"}, dir.path()).exit_code, 0);
      const std::string cipher = ReadFile(dir / "c.qsx");
      for (const SystemTool* reader : kAllTools) {
        if (!IsWindows(*writer) && !IsWindows(*reader)) continue;  // the Linux suites do these
        SCOPED_TRACE(std::to_string(size) + " " + writer->label + " -> " + reader->label);
        ASSERT_EQ(reader->Run({"D", kKey, "c.qsx", "back.bin"}, dir.path()).exit_code, 0);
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
  ASSERT_EQ(kLinux386.Run({"E", dos_key, "plain.txt", "dos.qsx"}, dir.path()).exit_code, 0);
  for (const SystemTool* tool : kAllTools) {
    SCOPED_TRACE(tool->label);
    ASSERT_EQ(tool->Run({"D", utf8_key, "dos.qsx", "back.txt"}, dir.path()).exit_code, 0);
    EXPECT_EQ(ReadFile(dir / "back.txt"), "typed on DOS");
  }
}

// Wine makes one command line of the Linux arguments, and the program splits it again by the
// Windows rules: spaces, quotes and backslashes must come back as they went in.
TEST(WindowsEndToEnd, TheCommandLineIsSplitByTheWindowsRules) {
  TempDir dir;
  WriteFile(dir / "two words.txt", "spaced");
  const std::string key = "a \"quoted\" key\\ with\\\\ backslashes\\";
  const Result e = kWin386.Run({"E", key, "two words.txt"}, dir.path());
  ASSERT_EQ(e.exit_code, 0) << e.out;
  EXPECT_TRUE(e.out.ends_with("\r\ntwo words.QSX written!\r\n")) << e.out;
  ASSERT_EQ(kLinux386.Run({"D", key, "two words.QSX", "back.txt"}, dir.path()).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "back.txt"), "spaced");
  // An empty argument holds its place.
  const Result empty = kWin86.Run({"E", "", "two words.txt"}, dir.path());
  EXPECT_EQ(WithoutTimes(empty.out),
            WithoutTimes(kLinux86.Run({"E", "", "two words.txt"}, dir.path()).out));
}

TEST(WindowsEndToEnd, DefaultNamesWithDriveLetterPaths) {
  // Windows names ignore case, so each build works in a directory of its own.
  struct Case {
    const SystemTool* tool;
    const char* cipher;
    const char* plain;
  } const cases[] = {{&kWin86, "REPORT.QSX", "REPORT.TXT"}, {&kWin386, "report.QSX", "report.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool->label);
    TempDir dir;
    mkdir((dir / "docs").c_str(), 0755);
    WriteFile(dir / "docs/report.txt", "plain text");
    const Result e = c.tool->Run({"E", kKey, DrivePath(dir / "docs/report.txt")}, dir.path());
    ASSERT_EQ(e.exit_code, 0);
    EXPECT_TRUE(e.out.ends_with(std::string("\r\n") + c.cipher + " written!\r\n")) << e.out;
    EXPECT_TRUE(Exists(dir / c.cipher));
    // Back with the saved extension, through another spelling of the same place.
    const Result d = c.tool->Run({"D", kKey, std::string("docs\\..\\") + c.cipher}, dir.path());
    ASSERT_EQ(d.exit_code, 0);
    EXPECT_EQ(ReadFile(dir / c.plain), "plain text");
    // A name without an extension, given with forward slashes.
    WriteFile(dir / "docs/README", "x");
    const Result r = c.tool->Run({"E", kKey, "docs/README"}, dir.path());
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.ends_with("\r\nREADME.QSX written!\r\n"));
  }
}

// Who may read and write a file, seen from Linux.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A name that differs only in case from the file's, beside it in a directory that tells case
// apart: in place, the file is replaced under its own name and the other is left alone.
TEST(WindowsEndToEnd, InPlaceBesideANameDifferingInCaseLosesNothing) {
  for (const SystemTool* tool : kWindowsTools) {
    SCOPED_TRACE(tool->label);
    TempDir dir;
    const std::string plain = Pattern(30000, 22);
    WriteFile(dir / "data.txt", plain);
    WriteFile(dir / "DATA.TXT", "the other file");
    const Result e = tool->Run({"E", kKey, "data.txt", "data.txt"}, dir.path());
    ASSERT_EQ(e.exit_code, 0) << e.out;
    EXPECT_EQ(ReadFile(dir / "data.txt").size(), 30000u + 24u);
    EXPECT_EQ(ReadFile(dir / "DATA.TXT"), "the other file");
    ASSERT_EQ(tool->Run({"D", kKey, "data.txt", "data.txt"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "data.txt") == plain);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"DATA.TXT", "data.txt"}));
  }
}

// In place through another spelling of the same file, the file keeps its own name.
TEST(WindowsEndToEnd, InPlaceThroughAnotherSpellingKeepsTheFilesName) {
  TempDir dir;
  const std::string plain = Pattern(20000, 23);
  // Drive Y: is the same directory as Z:'s path to it.
  const std::string drive = std::string(QSH_WINE_PREFIX) + "/dosdevices/y:";
  unlink(drive.c_str());
  const bool mapped = symlink(dir.path().c_str(), drive.c_str()) == 0;
  std::vector<std::string> spellings = {"REPORT.TXT", "report.txt",
                                        "\\\\?\\" + DrivePath(dir / "Report.txt"),
                                        DrivePath(dir / "sub/../REPORT.txt")};
  if (mapped) spellings.push_back("Y:\\rePort.TXT");
  mkdir((dir / "sub").c_str(), 0755);
  for (const SystemTool* tool : kWindowsTools) {
    for (const std::string& name : spellings) {
      SCOPED_TRACE(tool->label + " " + name);
      WriteFile(dir / "Report.txt", plain);
      const Result e = tool->Run({"E", kKey, name, name}, dir.path());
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
  for (const SystemTool* tool : kWindowsTools) {
    SCOPED_TRACE(tool->label);
    TempDir dir;
    WriteFile(dir / "plain.bin", "secret bytes");
    ASSERT_EQ(tool->Run({"E", kKey, "plain.bin", "c.qsx"}, dir.path()).exit_code, 0);
    ASSERT_EQ(tool->Run({"D", kKey, "c.qsx", "new.bin"}, dir.path()).exit_code, 0);
    EXPECT_EQ(Mode(dir / "new.bin"), 0600u);
    const std::pair<unsigned, unsigned> kept[] = {
        {0644, 0644}, {0600, 0600}, {0666, 0666}, {0640, 0600}};
    for (const auto& [before, after] : kept) {
      SCOPED_TRACE(before);
      WriteFile(dir / "X.QSX", "plain in place");
      chmod((dir / "X.QSX").c_str(), before);
      ASSERT_EQ(tool->Run({"E", kKey, "X.QSX"}, dir.path()).exit_code, 0);
      EXPECT_EQ(Mode(dir / "X.QSX"), after);
      // An existing output, replaced whole, likewise.
      WriteFile(dir / "out.bin", "old");
      chmod((dir / "out.bin").c_str(), before);
      ASSERT_EQ(tool->Run({"D", kKey, "c.qsx", "out.bin"}, dir.path()).exit_code, 0);
      EXPECT_EQ(ReadFile(dir / "out.bin"), "secret bytes");
      EXPECT_EQ(Mode(dir / "out.bin"), after);
    }
  }
}

// Wine gives every file it makes to the user it runs as: in place over another user's file
// (run as root), the owner would lose it. Refused before anything is written.
TEST(WindowsEndToEnd, InPlaceOverAnotherUsersFileIsRefusedAndTheFileKept) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user";
  for (const SystemTool* tool : kWindowsTools) {
    SCOPED_TRACE(tool->label);
    TempDir dir;
    WriteFile(dir / "theirs.txt", "their plain text");
    ASSERT_EQ(chown((dir / "theirs.txt").c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod((dir / "theirs.txt").c_str(), 0640), 0);
    const Result r = tool->Run({"E", kKey, "theirs.txt", "theirs.txt"}, dir.path());
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_EQ(ReadFile(dir / "theirs.txt"), "their plain text");
    struct stat st {};
    ASSERT_EQ(stat((dir / "theirs.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"theirs.txt"});
  }
}

// Names within Windows' 255 units whose UTF-8 is longer than 200 bytes, in place.
TEST(WindowsEndToEnd, LongNonAsciiNamesWorkInPlace) {
  std::string cjk;
  for (int i = 0; i < 70; ++i) cjk += "\xE4\xB8\xAD";
  std::string accents = "x";
  for (int i = 0; i < 101; ++i) accents += "\xC3\xA9";
  for (const SystemTool* tool : kWindowsTools) {
    for (const std::string& name : {cjk + ".txt", accents}) {
      SCOPED_TRACE(tool->label + " " + name);
      TempDir dir;
      const std::string plain = Pattern(10000, 24);
      WriteFile(dir / name, plain);
      const Result e = tool->Run({"E", kKey, name, name}, dir.path());
      ASSERT_EQ(e.exit_code, 0) << e.out;
      EXPECT_EQ(ReadFile(dir / name).size(), 10000u + 24u);
      ASSERT_EQ(tool->Run({"D", kKey, name, name}, dir.path()).exit_code, 0);
      EXPECT_TRUE(ReadFile(dir / name) == plain);
      EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{name});
    }
  }
}

// The DOS tool saved its extension in code page 437; on Windows the default name takes it so.
TEST(WindowsEndToEnd, ADosExtensionIsRestoredAsCodePage437) {
  TempDir dir;
  WriteFile(dir / "f.\x82xt", "from DOS");  // a name of DOS bytes, as Linux keeps them
  ASSERT_EQ(kLinux386.Run({"E", kKey, "f.\x82xt", "f.qsx"}, dir.path()).exit_code, 0);
  // QSH-86 writes the name part in capitals, as DOS did.
  for (const auto& [tool, name] :
       {std::pair{&kWin386, "f.\xC3\xA9xt"}, {&kWin86, "F.\xC3\xA9xt"}}) {
    SCOPED_TRACE(tool->label);
    const Result d = tool->Run({"D", kKey, "f.qsx"}, dir.path());
    ASSERT_EQ(d.exit_code, 0) << d.out;
    EXPECT_EQ(ReadFile(dir / name), "from DOS");                    // "f.éxt"
    EXPECT_TRUE(d.out.ends_with(".\x82xt written!\r\n")) << d.out;  // é in code page 437
    unlink((dir / name).c_str());
  }
}

}  // namespace
}  // namespace qsh::e2e
