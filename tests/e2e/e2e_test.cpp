// The real executables on real files: what only the Linux tools meet, or what they do among
// themselves. What both systems share is in in_place_test.cpp, failures_test.cpp,
// outputs_test.cpp, interrupt_test.cpp and terminal_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/tool_runner.h"

namespace qsh::e2e {
namespace {

const char* const kTools[] = {"QSH-386", "QSH-86"};
constexpr const char* kKey = "Long_Phrase_Here";

TEST(EndToEnd, RoundTripsAcrossBuilds) {
  TempDir dir;
  for (std::size_t size :
       {0u, 1u, 8u, 10u, kChunkBytes - 8, kChunkBytes - 7, kChunkBytes - 6, kChunkBytes - 1,
        kChunkBytes, kChunkBytes + 1, 2 * kChunkBytes, 100000u, 3u * 1024 * 1024 + 5}) {
    const std::string plain = Pattern(size, static_cast<unsigned>(size));
    WriteFile(dir / "plain.bin", plain);
    for (const char* writer : kTools) {
      for (const char* reader : kTools) {
        ASSERT_EQ(Exec(ToolPath(writer), {"E", kKey, "plain.bin", "c.qsx"}, dir.path()).exit_code,
                  0);
        EXPECT_EQ(static_cast<std::int64_t>(ReadFile(dir / "c.qsx").size()), CipherSize(size));
        ASSERT_EQ(Exec(ToolPath(reader), {"D", kKey, "c.qsx", "back.bin"}, dir.path()).exit_code,
                  0);
        EXPECT_TRUE(ReadFile(dir / "back.bin") == plain) << size << " " << writer << "->" << reader;
      }
    }
    EXPECT_TRUE(ReadFile(dir / "plain.bin") == plain);
  }
}

TEST(EndToEnd, WholeRunConsoleBytes) {
  TempDir dir;
  WriteFile(dir / "REPORT.TXT", Pattern(100000, 1));
  const Result e = Exec(ToolPath("QSH-86"), {"E", kKey, "REPORT.TXT"}, dir.path());
  ASSERT_EQ(e.exit_code, 0);
  static const std::regex whole(
      "\r\n\t:::::::::::::: Quilt-Shroud CRYPT-Utility v1\\.6e  ::::::::::::::\r\n"
      "\t::  .{55}  ::\r\n"
      "\t:::::::::::: PROTECTS your FILES, and your PRIVACY ::::::::::::\r\n"
      "\r\nInitializing key\r\n"
      "[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}\r\n"
      "Pass 1 of 3\rPass 2 of 3\rPass 3 of 3\r\r\n"
      "[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}\r\n"
      "REPORT\\.QSX written!\r\n");
  EXPECT_TRUE(std::regex_match(e.out, whole)) << e.out;

  const Result d = Exec(ToolPath("QSH-386"), {"d", kKey, "REPORT.QSX", "again.txt"}, dir.path());
  ASSERT_EQ(d.exit_code, 0);
  EXPECT_TRUE(AfterStart(d.out).starts_with("Pass 1 of 3\rPass 2 of 3\rPass 3 of 3\r\r\n"));
  EXPECT_TRUE(d.out.ends_with("\r\nagain.txt written!\r\n"));
}

TEST(EndToEnd, DefaultNamesLandInTheCurrentDirectory) {
  TempDir dir;
  mkdir((dir / "docs").c_str(), 0755);
  WriteFile(dir / "docs/report.txt", "plain text");
  ASSERT_EQ(Exec(ToolPath("QSH-86"), {"E", kKey, "docs/report.txt"}, dir.path()).exit_code, 0);
  ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", kKey, "docs/report.txt"}, dir.path()).exit_code, 0);
  EXPECT_TRUE(Exists(dir / "REPORT.QSX"));
  EXPECT_TRUE(Exists(dir / "report.QSX"));
  ASSERT_EQ(Exec(ToolPath("QSH-386"), {"D", kKey, "report.QSX"}, dir.path()).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "report.txt"), "plain text");
  ASSERT_EQ(Exec(ToolPath("QSH-86"), {"D", kKey, "REPORT.QSX"}, dir.path()).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "REPORT.TXT"), "plain text");
  ASSERT_EQ(Exec(ToolPath("QSH-86"), {"E", kKey, "REPORT.TXT", "SECRET"}, dir.path()).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "SECRET").size(), 32u);
}

// A FUSE mirror of the input's own directory shows the file under another device and inode:
// no test can see that it is the input, so it is replaced only by a complete result.
TEST(EndToEnd, InPlaceThroughAMirrorThatHidesTheSameFile) {
  if (geteuid() != 0 || Exec("sh", {"-c", "command -v bindfs"}, "/").exit_code != 0) {
    GTEST_SKIP() << "needs bindfs and the right to mount";
  }
  TempDir dir;
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "view").c_str(), 0755);
  // Its daemon keeps whatever it inherits open, so its output goes nowhere.
  if (Exec("bindfs", {dir / "src", dir / "view"}, "/", "/dev/null").exit_code != 0) {
    GTEST_SKIP() << "bindfs cannot mount here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { Exec("umount", {at}, "/"); }
  } const unmount{dir / "view"};
  const std::string plain = Pattern(100000, 8);
  WriteFile(dir / "src/x", plain);
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    const Result e = Exec(ToolPath(tool), {"E", kKey, "x", dir / "view/x"}, dir / "src");
    EXPECT_EQ(e.exit_code, 0) << e.out;
    EXPECT_TRUE(IsCipherOf(ReadFile(dir / "src/x"), plain));
    const Result d = Exec(ToolPath(tool), {"D", kKey, dir / "view/x", "x"}, dir / "src");
    EXPECT_EQ(d.exit_code, 0) << d.out;
    EXPECT_TRUE(ReadFile(dir / "src/x") == plain);
  }
  EXPECT_EQ(Listing(dir / "src"), std::vector<std::string>{"x"});
}

// Standard output by name, here a pipe: it takes the plain bytes alone, and the console's
// lines go to standard error. Opened for appending, by that name or by the file's own: the
// result goes after what the file held; it is written through that open file, never replaced.
TEST(EndToEnd, StandardOutputByNameTakesThePlainBytesAlone) {
  TempDir dir;
  const std::string plain = Pattern(kChunkBytes - 6, 6);  // the last pass: trailer bytes only
  WriteFile(dir / "p.txt", plain);
  ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", kKey, "p.txt", "c.QSX"}, dir.path()).exit_code, 0);
  for (const char* tool : kTools) {
    for (const std::string name : {"/dev/stdout", "/proc/self/fd/1"}) {
      SCOPED_TRACE(std::string(tool) + " " + name);
      const Result piped = Exec(ToolPath(tool), {"D", kKey, "c.QSX", name}, dir.path());
      EXPECT_EQ(piped.exit_code, 0) << piped.err;
      EXPECT_TRUE(piped.out == plain) << piped.out.size() << " bytes";
      EXPECT_TRUE(piped.err.ends_with("\r\n" + name + " written!\r\n")) << piped.err;
    }
    for (const std::string name : {"/dev/stdout", "log"}) {
      SCOPED_TRACE(std::string(tool) + " >> log, " + name);
      WriteFile(dir / "log", "an old line\n");
      // The shell opens the log; the tool starts as every other run does (an emulator too).
      std::string line;
      for (const std::string& word : Command(ToolPath(tool), {"D", kKey, "c.QSX", name})) {
        line += "'" + word + "' ";
      }
      const Result r = Exec("sh", {"-c", line + ">> log"}, dir.path());
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(ReadFile(dir / "log") == "an old line\n" + plain);
      EXPECT_TRUE(r.err.ends_with("\r\n" + name + " written!\r\n")) << r.err;
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
}

TEST(EndToEnd, CleanUnderValgrind) {
#ifdef QSH_SANITIZED
  GTEST_SKIP() << "valgrind does not run sanitizer builds";
#else
  if (access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  if (Emulated()) GTEST_SKIP() << "valgrind cannot look into a program that runs in an emulator";
  TempDir dir;
  WriteFile(dir / "p", Pattern(100000, 3));
  for (const char* tool : kTools) {
    const std::string vg = "/usr/bin/valgrind";
    const std::vector<std::string> common = {"--error-exitcode=99", "--leak-check=full",
                                             "--errors-for-leak-kinds=definite", "-q"};
    auto with = [&](std::vector<std::string> args) {
      std::vector<std::string> all = common;
      all.push_back(ToolPath(tool));
      all.insert(all.end(), args.begin(), args.end());
      return Exec(vg, all, dir.path());
    };
    EXPECT_EQ(with({"E", kKey, "p", "c"}).exit_code, 0) << tool;
    EXPECT_EQ(with({"D", kKey, "c", "q"}).exit_code, 0) << tool;
    EXPECT_TRUE(ReadFile(dir / "q") == ReadFile(dir / "p"));
    EXPECT_EQ(with({"D", kKey, "p", "q"}).exit_code, 254) << tool;
  }
#endif
}

}  // namespace
}  // namespace qsh::e2e
