// What a run that cannot be done reports, and that it leaves every file as it was: the failure
// table with its DOS exit codes, every committed refusal vector, a key one character off, an
// unwritable console and a full small file system. The same body for each system's tools
// (system.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/system.h"
#include "e2e/tool_runner.h"
#include "support/reports.h"
#include "support/vectors.h"

namespace qsh::e2e {
namespace {

using testing::HaltReport;

constexpr const char* kKey = "Long_Phrase_Here";

// Which part of the console a row states: all that follows the banner (a refusal before the
// run), or all that follows the run's first time line.
enum class Part { kAfterBanner, kAfterStart };

struct FailureRow {
  std::string what;
  std::vector<std::string> args;
  int exit_code;
  Part part;
  std::string text;
  std::vector<Os> only = {};    // the systems whose row it is; all when empty
  bool needs_non_root = false;  // root may read and write whatever the modes say
};

using Failures = SystemToolTest;

TEST_P(Failures, ReportTheirDosNumbersAndLeaveTheInputAlone) {
  const System& sys = system();
  TempDir dir;
  const std::string plain = Pattern(400000, 2);
  WriteFile(dir / "plain.txt", plain);
  ASSERT_EQ(tool().Run({"E", kKey, "plain.txt", "GOOD.QSX"}, dir.path()).exit_code, 0);
  const std::string good = ReadFile(dir / "GOOD.QSX");
  mkdir((dir / "adir").c_str(), 0755);
  if (sys.fifos) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  }
  {
    // A sparse file of 2 GiB: too large for the trailer's length field.
    const int fd = open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 2147483648LL), 0);
    close(fd);
  }
  WriteFile(dir / "locked.qsx", "old");
  chmod((dir / "locked.qsx").c_str(), 0444);
  ASSERT_EQ(symlink("gone.qsx", (dir / "dangling.qsx").c_str()), 0);
  mkdir((dir / "locked").c_str(), 0555);
  WriteFile(dir / "secret.txt", "unreadable");
  chmod((dir / "secret.txt").c_str(), 0);

  const auto local = sys.local;
  const auto missing = [](const std::string& name) {
    return "\r\nFile " + name + " does not exist! Aborting...\r\n";
  };
  const std::string please = "\r\nPlease correct the problem and try again...\r\n";
  const std::string denied = please + HaltReport(5, "File access denied ");
  const std::string not_found = please + HaltReport(3, "Path not found ");
  const std::string full = "\r\n\r\nUnable to write Disk: Check for Disk Full...\r\n" +
                           HaltReport(101, "Disk write error ");
  const std::string proc = sys.full("/proc/self/status");
  const std::string dev_full = sys.full("/dev/full");
  const std::vector<FailureRow> rows = {
      {"missing input", {"E", kKey, "nothing.txt"}, 2, Part::kAfterBanner, missing("nothing.txt")},
      {"input in a missing directory",
       {"E", kKey, local("no/such.txt")},
       3,
       Part::kAfterBanner,
       missing(local("no/such.txt"))},
      {"directory as input", {"E", kKey, "adir"}, 2, Part::kAfterBanner, missing("adir")},
      {"FIFO as input",
       {"E", kKey, "fifo"},
       2,
       Part::kAfterBanner,
       missing("fifo"),
       {Os::kLinux, Os::kWindows}},
      {"NUL as input", {"E", kKey, "NUL"}, 2, Part::kAfterBanner, missing("NUL")},
      // Its size says nothing: refused, not made an empty cipher file. (DOS reaches no
      // Linux file outside its drives, and has no such file of its own.)
      {"a file of size 0 that yields bytes",
       {"E", kKey, proc},
       2,
       Part::kAfterBanner,
       missing(proc),
       {Os::kLinux, Os::kWindows}},
      {"output in a missing directory",
       {"E", kKey, "plain.txt", local("no/out.qsx")},
       3,
       Part::kAfterStart,
       not_found},
      {"output is a directory", {"E", kKey, "plain.txt", "adir"}, 5, Part::kAfterStart, denied},
      // Not on DOS, whose command line is too short for it.
      {"output name longer than any name",
       {"E", kKey, "plain.txt", std::string(300, 'n')},
       3,
       Part::kAfterStart,
       not_found},
      // DOS has no full device: its full disk is the small drive of the test below.
      {"disk full",
       {"E", kKey, "plain.txt", dev_full},
       101,
       Part::kAfterStart,
       full,
       {Os::kLinux, Os::kWindows}},
      {"decipher onto a full disk",
       {"D", kKey, "GOOD.QSX", dev_full},
       101,
       Part::kAfterStart,
       full,
       {Os::kLinux, Os::kWindows}},
      {"2 GiB plain file",
       {"E", kKey, "huge", "OUT"},
       254,
       Part::kAfterStart,
       "\r\nFile too large: a cipher file holds at most 2147483647 bytes. Aborting...\r\n" +
           HaltReport(254, "Invalid File ")},
      // Wine keeps the read-only attribute in the mode bits and refuses to write such a file
      // for root as well; on Linux root may, and DOSBox, run as root, shows DOS no read-only
      // file.
      {"read-only output file",
       {"E", kKey, "plain.txt", "locked.qsx"},
       5,
       Part::kAfterStart,
       denied,
       {Os::kWindows}},
      // Refused before the run, not after it inside the unexpected-problem frame.
      {"read-only file in place",
       {"E", kKey, "locked.qsx", "locked.qsx"},
       5,
       Part::kAfterStart,
       denied,
       {Os::kWindows}},
      // Wine shows no link whose target is missing, and makes nothing through it: the name is
      // taken, and nothing appears where it leads. On Linux the link is written through.
      {"output a link to nothing",
       {"E", kKey, "plain.txt", "dangling.qsx"},
       5,
       Part::kAfterStart,
       denied,
       {Os::kWindows}},
      // Not yet seen under Wine, whose suite runs as root here.
      {"read-only place",
       {"E", kKey, "plain.txt", local("locked/out.qsx")},
       5,
       Part::kAfterStart,
       denied,
       {Os::kLinux},
       true},
      {"unreadable input",
       {"E", kKey, "secret.txt"},
       5,
       Part::kAfterBanner,
       missing("secret.txt"),
       {Os::kLinux},
       true},
  };
  for (const FailureRow& row : rows) {
    if (!RowIsFor(row.only, sys.os)) continue;
    if (row.needs_non_root && geteuid() == 0) continue;
    if (!std::all_of(row.args.begin() + 2, row.args.end(), sys.can_name)) continue;
    SCOPED_TRACE(tool().label + ": " + row.what);
    const Result r = tool().Run(row.args, dir.path());
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out;
    EXPECT_EQ(row.part == Part::kAfterBanner ? AfterBanner(r.out) : AfterStart(r.out), row.text);
    EXPECT_FALSE(Exists(dir / "OUT"));
    EXPECT_FALSE(Exists(dir / "gone.qsx"));
    EXPECT_TRUE(ReadFile(dir / "plain.txt") == plain);
    EXPECT_TRUE(ReadFile(dir / "GOOD.QSX") == good);
    EXPECT_EQ(ReadFile(dir / "locked.qsx"), "old");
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
TEST_P(Failures, EveryCommittedRefusalIsRefusedAsItStates) {
  const std::vector<testing::Vector> refusals =
      testing::LoadVectors(std::string(QSH_TEST_VECTORS) + "/refusals");
  ASSERT_GE(refusals.size(), 25u) << "tests/vectors/refusals not found";
  for (const testing::Vector& v : refusals) {
    SCOPED_TRACE(tool().label + " " + v.path);
    ASSERT_FALSE(v.expect.success);
    ASSERT_EQ(v.expect.exit_code, 254) << "a refusal ends as an invalid file";
    TempDir dir;
    const std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string& name = v.Field("name");
    std::vector<std::string> args{"D", v.Has("key") ? v.Field("key") : kKey, name};
    if (v.Field("output") != "-") args.push_back(v.Field("output"));
    // A name the system has no way to say (..notes on DOS) is no case there.
    if (!std::all_of(args.begin() + 2, args.end(), system().can_name)) continue;
    WriteFile(sub + "/" + name, v.Payload());
    const std::vector<std::string> before = Tree(dir.path());
    const Result r = tool().Run(args, sub);
    EXPECT_EQ(r.exit_code, v.expect.exit_code) << r.out;
    const std::string line = v.expect.message + "\r\n";
    EXPECT_NE(AfterStart(r.out).find(line), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n" + line + HaltReport(254, "Invalid File "))) << r.out;
    EXPECT_EQ(Tree(dir.path()), before) << "a refusal makes no file";
    EXPECT_TRUE(ReadFile(sub + "/" + name) == v.Payload());
  }
}

// A key one character off, wherever the output goes: no file that was there changes (the
// cipher file in place, under another spelling, through a link, another file), a new one is
// written whole, and every run says so and ends with 254. The right key still deciphers.
TEST_P(Failures, AWrongKeyNeverCostsAFile) {
  TempDir dir;
  const std::string plain = Pattern(50000, 11);  // two passes, 8 bytes of padding
  WriteFile(dir / "s.txt", plain);
  ASSERT_EQ(tool().Run({"E", kKey, "s.txt", "S.QSX"}, dir.path()).exit_code, 0);
  const std::string cipher = ReadFile(dir / "S.QSX");
  WriteFile(dir / "older.txt", "an older file");
  // On DOS a file like any other.
  ASSERT_EQ(symlink("S.QSX", (dir / "link").c_str()), 0);
  const std::string differs = "The key is wrong or the cipher file's end is damaged! File ";
  const struct {
    std::string output;
    bool exists;
    std::vector<Os> only = {};
  } rows[] = {
      {"S.QSX", true},
      {"link", true},
      {"older.txt", true},
      {"NEW.TXT", false},
      {"S.qsx", true, {Os::kWindows, Os::kDos}},  // names differ in case only: the same file
  };
  const std::vector<std::string> before = Listing(dir.path());
  for (const auto& row : rows) {
    if (!RowIsFor(row.only, system().os)) continue;
    for (const char* key : {"Long_Phrase_Herf", "long_Phrase_Here"}) {
      SCOPED_TRACE(row.output + " " + key);
      const Result r = tool().Run({"D", key, "S.QSX", row.output}, dir.path());
      EXPECT_EQ(r.exit_code, 254) << r.out;
      const std::string line = differs + row.output +
                               (row.exists ? " was left as it was. Aborting...\r\n"
                                           : " was written, but is probably unreadable.\r\n");
      EXPECT_TRUE(r.out.ends_with("\r\n\r\n" + line + HaltReport(254, "Invalid File "))) << r.out;
      EXPECT_TRUE(ReadFile(dir / "S.QSX") == cipher);
      EXPECT_EQ(ReadFile(dir / "older.txt"), "an older file");
      if (!row.exists) {
        const std::string written = ReadFile(dir / row.output);
        EXPECT_EQ(written.size(), plain.size());
        EXPECT_FALSE(written == plain);
        std::filesystem::remove(dir / row.output);
      }
      EXPECT_EQ(Listing(dir.path()), before) << "a file made or left behind";
    }
  }
  EXPECT_EQ(tool().Run({"D", kKey, "S.QSX", "S.QSX"}, dir.path()).exit_code, 0);
  EXPECT_TRUE(ReadFile(dir / "S.QSX") == plain);
}

TEST_P(Failures, AnUnwritableConsoleEndsWithAnErrorCode) {
  TempDir dir;
  WriteFile(dir / "p", "abc");
  EXPECT_EQ(tool().Run({}, dir.path(), "/dev/full").exit_code, 101);
  EXPECT_EQ(tool().Run({"E", kKey, "p", "c"}, dir.path(), "/dev/full").exit_code, 101);
  EXPECT_EQ(ReadFile(dir / "p"), "abc");
}

// A full disk, reached by the system's own kind of name (a drive letter on Windows): a new
// output reports it, and a run in place, its output named by another spelling where the system
// has one, keeps the input and leaves nothing else.
TEST_P(Failures, AFullSmallDiskKeepsTheInputAndLeavesNothingElse) {
  TempDir dir;
  const SmallDisk disk(system(), dir / "small");
  if (!disk.ready()) GTEST_SKIP() << "cannot mount a small tmpfs here (it needs root)";
  const std::string& mnt = disk.mount_point();
  const std::string plain = Pattern(400000, 2);
  WriteFile(dir / "plain.txt", plain);
  const Result r = tool().Run({"E", kKey, "plain.txt", disk.Name("C.QSX")}, dir.path());
  EXPECT_EQ(r.exit_code, 101) << r.out;
  // The disk fills in the middle of the run, after some passes.
  EXPECT_TRUE(r.out.ends_with("\r\n\r\nUnable to write Disk: Check for Disk Full...\r\n" +
                              HaltReport(101, "Disk write error ")))
      << r.out;
  EXPECT_TRUE(ReadFile(dir / "plain.txt") == plain);
  unlink((mnt + "/C.QSX").c_str());
  const std::string input = plain.substr(0, 160 * 1024);
  const struct {
    std::vector<std::string> args;
    std::string cwd;
    std::vector<Os> only = {};
  } in_place[] = {
      {{"E", kKey, "IN.QSX"}, mnt},  // its default name
      {{"E", kKey, disk.Name("IN.QSX"), disk.Name("in.qsx")}, dir.path(), {Os::kWindows, Os::kDos}},
  };
  for (const auto& row : in_place) {
    if (!RowIsFor(row.only, system().os)) continue;
    SCOPED_TRACE(::testing::PrintToString(row.args));
    WriteFile(mnt + "/IN.QSX", input);
    ASSERT_TRUE(ReadFile(mnt + "/IN.QSX") == input);
    const Result full = tool().Run(row.args, row.cwd);
    EXPECT_EQ(full.exit_code, 101) << full.out;
    EXPECT_TRUE(ReadFile(mnt + "/IN.QSX") == input);
    EXPECT_EQ(Listing(mnt), std::vector<std::string>{"IN.QSX"});
  }
}

QSH_E2E_INSTANTIATE(Failures);

}  // namespace
}  // namespace qsh::e2e
