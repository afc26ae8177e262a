// Requests to end (SIGTERM, SIGHUP) and SIGKILL delivered to running tools at several moments
// of enciphering, deciphering and in-place runs: the process ends by the signal it was sent,
// writes nothing more, and leaves no temporary file, no space beyond any file's size and no
// file readable by more than its mode says. Once the result stands, every signal the run
// handles ends it with 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tool_runner.h"

namespace qsh::e2e {
namespace {

namespace fs = std::filesystem;

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// No blocks set aside beyond the bytes: what a file system allocates for a file's own
// bytes, rounded to its blocks, and no more.
void ExpectNoSpaceBeyondTheSize(const std::string& path) {
  const struct stat st = Stat(path);
  const std::int64_t allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
  EXPECT_LE(allocated, st.st_size + 256 * 1024) << path << ": " << st.st_size << " bytes";
}

TEST(Signals, RequestsToEndAndKillsLeaveNothingBehind) {
  TempDir dir;
  // Long enough that every run is still going at the latest signal; an emulated tool runs
  // three to six times slower, so a quarter of the file does there.
  const std::size_t size = (Emulated() ? 64u : 256u) * 1024 * 1024;
  WriteFile(dir / "big.bin", Pattern(size, 17));
  ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", "key", "big.bin", "big.qsx"}, dir.path()).exit_code, 0);
  // Copies to compare with, in a directory of their own that no run names.
  fs::create_directory(dir / "ref");
  fs::copy_file(dir / "big.bin", dir / "ref/big.bin");
  fs::copy_file(dir / "big.qsx", dir / "ref/big.qsx");
  chmod((dir / "big.bin").c_str(), 0640);
  chmod((dir / "big.qsx").c_str(), 0640);

  // The moments are parts of the shortest run's time here (D's, the faster of two timed
  // runs), so that every run is still going at the latest one on any machine.
  const int at = std::max(10, ShortestDecipherMs(dir, "big.qsx"));
  struct Moment {
    int ms;
    int signal;
    bool drain;
  } const moments[] = {
      {at / 16, SIGTERM, true},       {at * 2 / 10, SIGHUP, true},
      {at * 4 / 10, SIGTERM, true},   {at * 3 / 10, SIGHUP, false},  // blocked in a console write
      {at * 25 / 100, SIGKILL, true},
  };
  const std::vector<std::string> originals = {"big.bin", "big.qsx", "ref"};
  int delivered = 0;
  for (const Moment& moment : moments) {
    for (const char* tool : {"QSH-386", "QSH-86"}) {
      for (const std::string mode : {"E", "D", "E in place", "D in place"}) {
        const bool in_place = mode.ends_with("in place");
        std::vector<std::string> args;
        std::string source;
        if (mode == "E") args = {"E", "key", "big.bin", "out"};
        if (mode == "D") args = {"D", "key", "big.qsx", "out"};
        if (in_place) {
          source = mode[0] == 'E' ? "big.bin" : "big.qsx";
          args = {std::string(1, mode[0]), "key", "X.QSX", "X.QSX"};
        }
        // A run that a loaded or emulated machine happened to finish before the signal is no
        // failure of the tool, only a signal that came too late: it comes earlier again.
        std::vector<std::string> during;
        Signalled r;
        int ms = moment.ms;
        for (int tries = 0, next = moment.ms; tries < 6; ++tries, next /= 2) {
          ms = next;
          std::error_code ignored;
          fs::remove(dir / "out", ignored);
          fs::remove(dir / "X.QSX", ignored);
          // A second name of the input: the run replaces this name only, and only when done.
          if (in_place) {
            ASSERT_EQ(link((dir / source).c_str(), (dir / "X.QSX").c_str()), 0);
          }
          r = RunAndSignal(ToolPath(tool), args, dir.path(), std::chrono::milliseconds(ms),
                           moment.signal, moment.drain, [&] {
                             // A loaded machine may not have made the output yet: the signal
                             // is for a run that writes it.
                             for (int i = 0; i < 500 && !in_place && !Exists(dir / "out"); ++i) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             }
                             during = Listing(dir.path());
                           });
          if (WIFSIGNALED(r.status)) break;
        }
        SCOPED_TRACE(std::string(tool) + " " + mode + " after " + std::to_string(ms) +
                     " ms, signal " + std::to_string(moment.signal) +
                     (moment.drain ? "" : ", console blocked"));
        ++delivered;
        ASSERT_TRUE(WIFSIGNALED(r.status)) << "the run ended before the signal: " << r.status;
        EXPECT_EQ(WTERMSIG(r.status), moment.signal);
        // Nothing more is written: no report, no closing line.
        EXPECT_EQ(r.out.find("Program halted"), std::string::npos);
        EXPECT_EQ(r.out.find("Runtime error"), std::string::npos);
        EXPECT_EQ(r.out.find(" written!"), std::string::npos);

        std::vector<std::string> expected = originals;
        if (in_place) {
          // The partial result never had a name, not even while the run went on.
          expected.push_back("X.QSX");
          std::sort(expected.begin(), expected.end());
          EXPECT_EQ(during, expected);
          EXPECT_EQ(Listing(dir.path()), expected);
          EXPECT_EQ(Stat(dir / "X.QSX").st_ino, Stat(dir / source).st_ino) << "not replaced";
          EXPECT_EQ(Stat(dir / "X.QSX").st_mode & 0777, 0640u);
          fs::remove(dir / "X.QSX");
        } else {
          // The partial output of a run writing straight to its file stays, as after a full
          // disk; plain text made anew is its owner's alone.
          expected.push_back("out");
          std::sort(expected.begin(), expected.end());
          EXPECT_EQ(Listing(dir.path()), expected);
          ExpectNoSpaceBeyondTheSize(dir / "out");
          EXPECT_EQ(Stat(dir / "out").st_mode & 0777, mode == "D" ? 0600u : 0644u);
          fs::remove(dir / "out");
        }
      }
    }
  }
  // The inputs are only ever read.
  EXPECT_TRUE(SameBytes(dir / "big.bin", dir / "ref/big.bin"));
  EXPECT_TRUE(SameBytes(dir / "big.qsx", dir / "ref/big.qsx"));
  RecordProperty("signals_delivered", delivered);
}

// The signal is sent the moment the result takes the input's name (inotify's IN_MOVED_TO on
// the directory): the run has done its work, so it ends with 0 and its closing line.
TEST(Signals, ASignalAsTheResultTakesItsNameEndsTheRunWithZero) {
  if (Emulated()) GTEST_SKIP() << "the moment is this machine's";
  TempDir dir;
  const std::string plain = Pattern(4u * 1024 * 1024, 53);
  int ended_zero = 0;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    for (const char* tool : {"QSH-386", "QSH-86"}) {
      for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(std::string(tool) + " signal " + std::to_string(signal) + " run " +
                     std::to_string(run));
        WriteFile(dir / "X.QSX", plain);
        // The first rename onto a name in the directory is the result's.
        const WatchedRun r = RunWatchingRenames(ToolPath(tool), {"E", "key", "X.QSX"}, dir.path(),
                                                [&](int pid) { kill(pid, signal); });
        const bool seen = r.renamed;
        const int status = r.status;
        const std::string& text = r.out;
        ASSERT_TRUE(seen) << "no rename seen";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << text;
        EXPECT_TRUE(text.ends_with("X.QSX written!\r\n")) << text;
        EXPECT_TRUE(IsCipherOf(ReadFile(dir / "X.QSX"), plain));
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"X.QSX"});
        ++ended_zero;
      }
    }
  }
  RecordProperty("signals_at_the_rename", ended_zero);
}

TEST(Signals, ARunThatCompletesKeepsModesAndHoldsNoSpareSpace) {
  TempDir dir;
  const std::string plain = Pattern(3u * 1024 * 1024 + 5, 19);
  WriteFile(dir / "X.QSX", plain);
  chmod((dir / "X.QSX").c_str(), 0604);
  for (const char* tool : {"QSH-386", "QSH-86"}) {
    ASSERT_EQ(Exec(ToolPath(tool), {"E", "key", "X.QSX"}, dir.path()).exit_code, 0);
    EXPECT_EQ(Stat(dir / "X.QSX").st_mode & 0777, 0604u);
    ExpectNoSpaceBeyondTheSize(dir / "X.QSX");
    ASSERT_EQ(Exec(ToolPath(tool), {"D", "key", "X.QSX", "X.QSX"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir / "X.QSX") == plain);  // 3 MiB: quick to compare anywhere
    EXPECT_EQ(Stat(dir / "X.QSX").st_mode & 0777, 0604u);
    ExpectNoSpaceBeyondTheSize(dir / "X.QSX");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"X.QSX"});
  }
}

}  // namespace
}  // namespace qsh::e2e
