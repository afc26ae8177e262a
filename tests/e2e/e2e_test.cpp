// The real executables on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

bool IsCipherOf(const std::string& bytes, const std::string& plain) {
  return bytes.size() == (plain.size() + 8) / 8 * 8 + 16 && bytes.find(plain) == std::string::npos;
}

TEST(EndToEnd, InPlaceThroughEveryNameOfTheInput) {
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    TempDir dir;
    const std::string plain = RandomBytes(70000, 4);
    WriteFile(dir / "X.QSX", plain);
    mkdir((dir / "other").c_str(), 0755);
    ASSERT_EQ(symlink("X.QSX", (dir / "sym").c_str()), 0);
    ASSERT_EQ(symlink("sym", (dir / "chain").c_str()), 0);
    ASSERT_EQ(symlink("../X.QSX", (dir / "other/far").c_str()), 0);
    ASSERT_EQ(link((dir / "X.QSX").c_str(), (dir / "hard").c_str()), 0);
    // The default name of X.QSX is X.QSX itself.
    ASSERT_EQ(Exec(ToolPath(tool), {"E", kKey, "X.QSX"}, dir.path()).exit_code, 0);
    EXPECT_EQ(ReadFile(dir / "X.QSX").size(), 70024u);
    // The other name of the file as it was keeps the old bytes: the result is a new file.
    EXPECT_TRUE(ReadFile(dir / "hard") == plain);
    ASSERT_EQ(Exec(ToolPath(tool), {"D", kKey, "X.QSX", "./X.QSX"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "X.QSX") == plain);
    // Through symbolic links, near, far and chained: the file they lead to is the one
    // enciphered, in its own directory, and every link stays a link.
    for (const char* name : {"sym", "chain", "other/far"}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(Exec(ToolPath(tool), {"E", kKey, name, name}, dir.path()).exit_code, 0);
      EXPECT_TRUE(IsCipherOf(ReadFile(dir / "X.QSX"), plain));
      ASSERT_EQ(Exec(ToolPath(tool), {"D", kKey, name, name}, dir.path()).exit_code, 0);
      EXPECT_TRUE(ReadFile(dir / "X.QSX") == plain);
      for (const char* link : {"sym", "chain", "other/far"}) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << link;
      }
    }
    // The default name reached through a link: the link's file gets the result.
    ASSERT_EQ(symlink("X.QSX", (dir / "L.QSX").c_str()), 0);
    ASSERT_EQ(Exec(ToolPath(tool), {"E", kKey, "L.QSX"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(IsCipherOf(ReadFile(dir / "X.QSX"), plain));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "L.QSX"));
    ASSERT_EQ(Exec(ToolPath(tool), {"D", kKey, "X.QSX", "back"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "back") == plain);
    // Nothing temporary is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      ++entries;
      EXPECT_EQ(e.path().filename().string().find(".qsh"), std::string::npos) << e.path();
    }
    EXPECT_EQ(entries, 7);  // X.QSX, sym, chain, other, hard, L.QSX, back
  }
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
  const std::string plain = RandomBytes(100000, 8);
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
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "src")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"x"});
}

// A name that is no regular file is written through: the device gets exactly the plain
// bytes, and stays what it was.
TEST(EndToEnd, ADeviceOrPipeAsOutputGetsExactlyThePlainBytes) {
  TempDir dir;
  const std::string plain = RandomBytes(45050, 6);  // the last pass holds trailer bytes only
  WriteFile(dir / "p.txt", plain);
  ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", kKey, "p.txt", "c.QSX"}, dir.path()).exit_code, 0);
  for (const char* tool : kTools) {
    const Result r = Exec(ToolPath(tool), {"D", kKey, "c.QSX", "/dev/null"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("\r\n/dev/null written!\r\n")) << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  // Standard output by name, here a pipe: the plain bytes come between the console lines.
  const Result piped = Exec(ToolPath("QSH-386"), {"D", kKey, "c.QSX", "/dev/stdout"}, dir.path());
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_NE(piped.out.find(plain), std::string::npos);
  EXPECT_TRUE(piped.out.ends_with("\r\n/dev/stdout written!\r\n"));
  EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
  // Into a FIFO: a reader sees the plain bytes and nothing after them.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The reader is there before the run (a FIFO without one is refused at once).
  const int fd = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);
  // Held open until the run is over, so that the reader sees the end only after it.
  const int keep = open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(keep, 0);
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  });
  const Result r = Exec(ToolPath("QSH-386"), {"D", kKey, "c.QSX", "fifo"}, dir.path());
  close(keep);
  reader.join();
  close(fd);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(got == plain) << got.size();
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
    }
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

// The committed refusal vectors, run by the real tools on real files: the exit code and the
// line each states, no file made (not even beside the working directory, where a crafted
// extension would point) and the cipher file left as it was.
TEST(EndToEnd, EveryCommittedRefusalIsRefusedAsItStates) {
  const std::vector<testing::Vector> refusals =
      testing::LoadVectors(std::string(QSH_TEST_VECTORS) + "/refusals");
  ASSERT_GE(refusals.size(), 25u) << "tests/vectors/refusals not found";
  for (const char* tool : kTools) {
    for (const testing::Vector& v : refusals) {
      SCOPED_TRACE(std::string(tool) + " " + v.path);
      ASSERT_FALSE(v.expect.success);
      ASSERT_EQ(v.expect.exit_code, 254) << "a refusal ends as an invalid file";
      TempDir dir;
      const std::string sub = dir / "sub";
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
      const std::string& name = v.Field("name");
      WriteFile(sub + "/" + name, v.Payload());
      std::vector<std::string> args{"D", kKey, name};
      if (v.Field("output") != "-") args.push_back(v.Field("output"));
      const std::vector<std::string> before = Tree(dir.path());
      const Result r = Exec(ToolPath(tool), args, sub);
      EXPECT_EQ(r.exit_code, v.expect.exit_code) << r.out;
      const std::string line = v.expect.message + "\r\n";
      EXPECT_NE(AfterStart(r.out).find(line), std::string::npos) << r.out;
      EXPECT_TRUE(r.out.ends_with("\n" + line + HaltReport(254, "Invalid File "))) << r.out;
      EXPECT_EQ(Tree(dir.path()), before) << "a refusal makes no file";
      EXPECT_TRUE(ReadFile(sub + "/" + name) == v.Payload());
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
