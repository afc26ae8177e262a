// The real executables on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/tool_runner.h"
#include "support/reports.h"

namespace qsh::e2e {
namespace {

using testing::HaltReport;

const char* const kTools[] = {"QSH-386", "QSH-86"};
constexpr const char* kKey = "Long_Phrase_Here";

std::int64_t CipherSize(std::int64_t plain) {
  const std::int64_t rest = plain % 45056;
  return plain + (rest == 0 ? 0 : 8 - rest % 8) + 16;
}

// What follows the banner.
std::string AfterBanner(const std::string& out) {
  const std::string marker = "PRIVACY ::::::::::::\r\n";
  const std::size_t at = out.find(marker);
  return at == std::string::npos ? "<no banner>" : out.substr(at + marker.size());
}

// What follows the first time line of a run.
std::string AfterStart(const std::string& out) {
  std::smatch m;
  static const std::regex start("Initializing key\r\n[0-9]+:[0-9]+:[0-9]+:[0-9]+\r\n");
  if (!std::regex_search(out, m, start)) return "<no run>";
  return m.suffix();
}

TEST(EndToEnd, RoundTripsAcrossBuilds) {
  TempDir dir;
  for (std::size_t size : {0u, 1u, 8u, 10u, 45048u, 45049u, 45050u, 45055u, 45056u, 45057u, 90112u,
                           100000u, 3u * 1024 * 1024 + 5}) {
    const std::string plain = RandomBytes(size, static_cast<unsigned>(size));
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
  WriteFile(dir / "REPORT.TXT", RandomBytes(100000, 1));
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

TEST(EndToEnd, InPlaceThroughEveryNameOfTheInput) {
  for (const char* tool : kTools) {
    TempDir dir;
    const std::string plain = RandomBytes(70000, 4);
    WriteFile(dir / "X.QSX", plain);
    ASSERT_EQ(symlink("X.QSX", (dir / "sym").c_str()), 0);
    ASSERT_EQ(link((dir / "X.QSX").c_str(), (dir / "hard").c_str()), 0);
    // The default name of X.QSX is X.QSX itself.
    ASSERT_EQ(Exec(ToolPath(tool), {"E", kKey, "X.QSX"}, dir.path()).exit_code, 0);
    EXPECT_EQ(ReadFile(dir / "X.QSX").size(), 70024u);
    ASSERT_EQ(Exec(ToolPath(tool), {"D", kKey, "X.QSX", "./X.QSX"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "X.QSX") == plain);
    // Through a symbolic link: the link is replaced by the result, its target left intact.
    ASSERT_EQ(Exec(ToolPath(tool), {"E", kKey, "X.QSX", "sym"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "X.QSX") == plain);
    ASSERT_EQ(Exec(ToolPath(tool), {"D", kKey, "sym", "back"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "back") == plain);
    ASSERT_EQ(Exec(ToolPath(tool), {"E", kKey, "hard", "X.QSX"}, dir.path()).exit_code, 0);
    ASSERT_EQ(Exec(ToolPath(tool), {"D", kKey, "X.QSX", "back2"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "back2") == plain);
    // Nothing temporary is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      ++entries;
      EXPECT_EQ(e.path().filename().string().find(".qsh"), std::string::npos) << e.path();
    }
    EXPECT_EQ(entries, 5);  // X.QSX, sym (now a file), hard, back, back2
  }
}

struct FailureCase {
  std::string what;
  std::vector<std::string> args;
  int exit_code;
  std::string after_start;  // what follows the first time line; empty: not compared
  std::string after_banner;
};

TEST(EndToEnd, FailuresReportAndLeaveTheInputAlone) {
  TempDir dir;
  const std::string plain = RandomBytes(100000, 2);
  WriteFile(dir / "plain.txt", plain);
  ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", kKey, "plain.txt", "good.qsx"}, dir.path()).exit_code,
            0);
  const std::string good = ReadFile(dir / "good.qsx");
  std::string negative = good, truncated = good.substr(0, 8) + good.substr(good.size() - 16);
  negative[negative.size() - 1] = '\xFF';
  std::string version1 = good, version2 = good, version0 = good;
  version1[good.size() - 8] = 1;
  version2[good.size() - 8] = 2;
  version0[good.size() - 8] = 0;
  WriteFile(dir / "negative.qsx", negative);
  WriteFile(dir / "truncated.qsx", truncated);
  WriteFile(dir / "v1.qsx", version1);
  WriteFile(dir / "v2.qsx", version2);
  WriteFile(dir / "v0.qsx", version0);
  WriteFile(dir / "short.qsx", "fifteen bytes..");
  mkdir((dir / "adir").c_str(), 0755);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  {
    // A sparse file of 2 GiB: too large for the trailer's length field.
    const int fd = open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 2147483648LL), 0);
    close(fd);
  }

  const std::string please = "\r\nPlease correct the problem and try again...\r\n";
  const std::string wrong = "Wrong version. File was Encrypted with version ";
  const std::string invalid =
      "\r\nInvalid cipher file: it is shorter than its stored length. Aborting...\r\n";
  std::vector<FailureCase> cases = {
      {"missing input",
       {"E", kKey, "nothing.txt"},
       2,
       "",
       "\r\nFile nothing.txt does not exist! Aborting...\r\n"},
      {"input in a missing directory",
       {"E", kKey, "no/such.txt"},
       3,
       "",
       "\r\nFile no/such.txt does not exist! Aborting...\r\n"},
      {"directory as input",
       {"E", kKey, "adir"},
       2,
       "",
       "\r\nFile adir does not exist! Aborting...\r\n"},
      {"FIFO as input",
       {"E", kKey, "fifo"},
       2,
       "",
       "\r\nFile fifo does not exist! Aborting...\r\n"},
      {"output in a missing directory",
       {"E", kKey, "plain.txt", "no/out.qsx"},
       3,
       please + HaltReport(3, "Path not found "),
       ""},
      {"output is a directory",
       {"E", kKey, "plain.txt", "adir"},
       5,
       please + HaltReport(5, "File access denied "),
       ""},
      {"disk full",
       {"E", kKey, "plain.txt", "/dev/full"},
       101,
       "\r\n\r\nUnable to write Disk: Check for Disk Full...\r\n" +
           HaltReport(101, "Disk write error "),
       ""},
      {"decipher onto a full disk",
       {"D", kKey, "good.qsx", "/dev/full"},
       101,
       "\r\n\r\nUnable to write Disk: Check for Disk Full...\r\n" +
           HaltReport(101, "Disk write error "),
       ""},
      {"shorter than a trailer",
       {"D", kKey, "short.qsx", "out"},
       254,
       wrong + "???\r\n" + HaltReport(254, "Invalid File "),
       ""},
      {"format byte 0",
       {"D", kKey, "v0.qsx", "out"},
       254,
       wrong + "???\r\n" + HaltReport(254, "Invalid File "),
       ""},
      {"format byte 1",
       {"D", kKey, "v1.qsx", "out"},
       254,
       wrong + "1.3\r\n" + HaltReport(254, "Invalid File "),
       ""},
      {"format byte 2",
       {"D", kKey, "v2.qsx", "out"},
       254,
       wrong + "???\r\n" + HaltReport(254, "Invalid File "),
       ""},
      {"negative length",
       {"D", kKey, "negative.qsx", "out"},
       254,
       invalid + HaltReport(254, "Invalid File "),
       ""},
      {"truncated body",
       {"D", kKey, "truncated.qsx", "out"},
       254,
       invalid + HaltReport(254, "Invalid File "),
       ""},
      {"2 GiB plain file",
       {"E", kKey, "huge", "out"},
       254,
       "\r\nFile too large: a cipher file holds at most 2147483647 bytes. Aborting...\r\n" +
           HaltReport(254, "Invalid File "),
       ""},
  };
  if (geteuid() != 0) {
    mkdir((dir / "locked").c_str(), 0555);
    cases.push_back({"read-only place",
                     {"E", kKey, "plain.txt", "locked/out.qsx"},
                     5,
                     please + HaltReport(5, "File access denied "),
                     ""});
    WriteFile(dir / "secret.txt", "unreadable");
    chmod((dir / "secret.txt").c_str(), 0);
    cases.push_back({"unreadable input",
                     {"E", kKey, "secret.txt"},
                     5,
                     "",
                     "\r\nFile secret.txt does not exist! Aborting...\r\n"});
  }
  for (const char* tool : kTools) {
    for (const FailureCase& c : cases) {
      const Result r = Exec(ToolPath(tool), c.args, dir.path());
      EXPECT_EQ(r.exit_code, c.exit_code) << tool << ": " << c.what << "\n" << r.out;
      if (!c.after_start.empty()) {
        EXPECT_EQ(AfterStart(r.out), c.after_start) << tool << ": " << c.what;
      }
      if (!c.after_banner.empty()) {
        EXPECT_EQ(AfterBanner(r.out), c.after_banner) << tool << ": " << c.what;
      }
      EXPECT_FALSE(Exists(dir / "out")) << c.what;
      EXPECT_TRUE(ReadFile(dir / "plain.txt") == plain);
      EXPECT_TRUE(ReadFile(dir / "good.qsx") == good);
      EXPECT_TRUE(ReadFile(dir / "truncated.qsx") == truncated);
    }
  }
}

TEST(EndToEnd, UnwritableConsoleEndsWithAnErrorCode) {
  TempDir dir;
  WriteFile(dir / "p", "abc");
  for (const char* tool : kTools) {
    const Result help = Exec(ToolPath(tool), {}, dir.path(), "/dev/full");
    EXPECT_EQ(help.exit_code, 101) << tool;
    const Result run = Exec(ToolPath(tool), {"E", kKey, "p", "c"}, dir.path(), "/dev/full");
    EXPECT_EQ(run.exit_code, 101) << tool;
    EXPECT_EQ(ReadFile(dir / "p"), "abc");
  }
}

TEST(EndToEnd, FullSmallFilesystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  const std::string mnt = dir / "small";
  mkdir(mnt.c_str(), 0755);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const std::string plain = RandomBytes(1024 * 1024, 8);
  WriteFile(dir / "plain", plain);
  for (const char* tool : kTools) {
    const Result r = Exec(ToolPath(tool), {"E", kKey, "plain", "small/c.qsx"}, dir.path());
    EXPECT_EQ(r.exit_code, 101) << r.out;
    EXPECT_NE(r.out.find("Unable to write Disk: Check for Disk Full..."), std::string::npos);
    EXPECT_TRUE(ReadFile(dir / "plain") == plain);
    unlink((mnt + "/c.qsx").c_str());
    // The same with the output naming the input: the input survives, nothing is left.
    const std::string input = plain.substr(0, 160 * 1024);
    WriteFile(mnt + "/IN.QSX", input);
    ASSERT_TRUE(ReadFile(mnt + "/IN.QSX") == input);
    const Result in_place = Exec(ToolPath(tool), {"E", kKey, "IN.QSX"}, mnt);
    EXPECT_EQ(in_place.exit_code, 101);
    EXPECT_TRUE(ReadFile(mnt + "/IN.QSX") == input);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(mnt)) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"IN.QSX"});
    unlink((mnt + "/IN.QSX").c_str());
  }
  umount(mnt.c_str());
}

TEST(EndToEnd, CleanUnderValgrind) {
#ifdef QSH_SANITIZED
  GTEST_SKIP() << "valgrind does not run sanitizer builds";
#else
  if (access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  if (Emulated()) GTEST_SKIP() << "valgrind cannot look into a program that runs in an emulator";
  TempDir dir;
  WriteFile(dir / "p", RandomBytes(100000, 3));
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
