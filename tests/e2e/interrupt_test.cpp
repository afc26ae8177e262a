// A user break (SIGINT, which reaches a Windows tool through Wine as Ctrl-C, and Ctrl-C typed
// on DOS) delivered to running tools at several moments. The same body for each system's
// tools (system.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/system.h"
#include "e2e/tool_runner.h"

namespace qsh::e2e {
namespace {

using Interrupts = SystemToolTest;

// The milliseconds over which breaks are spread: a clean run of args (which ends with
// exit_code) and a little past it.
int BreakSpanMs(const SystemTool& tool, const std::vector<std::string>& args,
                const std::string& dir, int exit_code) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tool.Run(args, dir).exit_code, exit_code);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return static_cast<int>(took.count()) * 5 / 4 + 5;
}

TEST_P(Interrupts, EachBuildEndsWithItsReportAndNothingIsLost) {
  // The files are compared by cmp with copies that no run names: reading them into memory
  // after each run would cost far more than the runs themselves.
  TempDir dir;
  TempDir originals;
  WriteFile(originals / "BIG.BIN", Pattern(system().interrupted_file_size, 11));
  ASSERT_EQ(tool().Run({"E", "key", "BIG.BIN", "BIG.QSX"}, originals.path()).exit_code, 0);
  for (const std::string name : {"BIG.BIN", "BIG.QSX"}) {
    std::filesystem::copy_file(originals / name, dir / name);
  }
  // The moments are parts of the shortest run's time here (D's, of two timed runs), so that
  // every run is still going at the latest one on any machine, however fast.
  const int d_ms = std::max(10, ShortestDecipherMs(dir, "BIG.QSX", tool().program, tool().lead));
  struct Moment {
    int ms;
    bool drain;
  } const moments[] = {
      {d_ms / 12, true}, {d_ms * 3 / 10, true}, {d_ms * 6 / 10, true}, {d_ms * 4 / 10, false}};
  int delivered = 0;
  for (const Moment& moment : moments) {
    // A console nobody reads stops no DOS run: it goes to a file.
    if (!moment.drain && !system().console_blocks) continue;
    for (const std::string mode : {"E", "D", "in-place"}) {
      std::vector<std::string> args;
      if (mode == "E") args = {"E", "key", "BIG.BIN", "OUT"};
      if (mode == "D") args = {"D", "key", "BIG.QSX", "OUT"};
      if (mode == "in-place") args = {"E", "key", "X.QSX"};
      // A run that a loaded or emulated machine happened to finish before the break is no
      // failure of the tool, only a break that came too late: it comes earlier again.
      Signalled r;
      int exit_code = 0;
      int ms = moment.ms;
      for (int tries = 0, next = moment.ms; exit_code == 0 && tries < 6; ++tries, next /= 2) {
        ms = next;
        if (mode == "in-place") {
          std::filesystem::copy_file(originals / "BIG.BIN", dir / "X.QSX",
                                     std::filesystem::copy_options::overwrite_existing);
        } else {
          // A new output each time: the one an earlier run left would make this run replace
          // it, and the check of the partial output below would look at that run's file.
          std::filesystem::remove(dir / "OUT");
        }
        // With drain unset nobody reads the console until the break, so the tool is blocked
        // in a console write when it arrives.
        r = tool().RunAndSignal(args, dir.path(), std::chrono::milliseconds(ms), SIGINT,
                                moment.drain);
        exit_code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
      }
      ++delivered;
      SCOPED_TRACE(tool().label + " " + mode + " after " + std::to_string(ms) + " ms" +
                   (moment.drain ? "" : ", console blocked"));
      ASSERT_NE(exit_code, 0) << "every run ended before its break";
      EXPECT_EQ(exit_code, 255);
      EXPECT_TRUE(EndsWithBreakReport(r.out, tool().halts_with_255));
      EXPECT_TRUE(SameBytes(dir / "BIG.BIN", originals / "BIG.BIN"));
      EXPECT_TRUE(SameBytes(dir / "BIG.QSX", originals / "BIG.QSX"));
      if (mode != "in-place") {
        // The partial output holds no more disk space than its bytes need: the space set
        // aside for the whole result is given back when the program ends.
        struct stat st;
        ASSERT_EQ(::stat((dir / "OUT").c_str(), &st), 0);
        EXPECT_LT(static_cast<std::int64_t>(st.st_blocks) * 512, st.st_size + (1 << 20))
            << st.st_size << " bytes";
      }
      if (mode == "in-place") {
        EXPECT_TRUE(SameBytes(dir / "X.QSX", originals / "BIG.BIN"));
      }
      // Nothing is left beside the inputs and the outputs, temporary or otherwise.
      for (const std::string& name : Listing(dir.path())) {
        EXPECT_TRUE(name == "BIG.BIN" || name == "BIG.QSX" || name == "OUT" || name == "X.QSX")
            << "left behind: " << name;
      }
    }
  }
  RecordProperty("interrupts_delivered", delivered);
}

// Whenever the break comes, the exit code of an in-place run tells which file is there: 255
// the input as it was, 0 the complete result. Breaks land all over a short run, the moment
// just after the result is put in place included.
TEST_P(Interrupts, AnInPlaceRunSaysWhetherItReplacedTheInput) {
  TempDir dir;
  TempDir originals;
  const std::string plain = Pattern(system().in_place_file_size, 12);
  WriteFile(originals / "plain.bin", plain);
  WriteFile(dir / "X.QSX", plain);
  const int span = BreakSpanMs(tool(), {"E", "key", "X.QSX"}, dir.path(), 0);
  ASSERT_FALSE(HasFailure());
  const std::size_t cipher_size = ReadFile(dir / "X.QSX").size();
  int halted = 0;
  int completed = 0;
  for (int i = 0; i < 20; ++i) {
    std::filesystem::copy_file(originals / "plain.bin", dir / "X.QSX",
                               std::filesystem::copy_options::overwrite_existing);
    const int ms = (i * 7919) % span;
    const Signalled r = tool().RunAndSignal({"E", "key", "X.QSX"}, dir.path(),
                                            std::chrono::milliseconds(ms), SIGINT, true);
    SCOPED_TRACE(tool().label + " break after " + std::to_string(ms) + " ms");
    ASSERT_TRUE(WIFEXITED(r.status));
    const int exit_code = WEXITSTATUS(r.status);
    if (exit_code == 255) {
      ++halted;
      EXPECT_TRUE(EndsWithBreakReport(r.out, tool().halts_with_255));
      EXPECT_TRUE(SameBytes(dir / "X.QSX", originals / "plain.bin"))
          << "255, yet the input changed";
    } else {
      ++completed;
      EXPECT_EQ(exit_code, 0);
      EXPECT_TRUE(r.out.ends_with("\r\nX.QSX written!\r\n")) << r.out;
      // The same clock gives another vector, so the cipher file is told by its size and by
      // deciphering it.
      ASSERT_EQ(ReadFile(dir / "X.QSX").size(), cipher_size) << "0, yet the result is not in place";
      ASSERT_EQ(tool().Run({"D", "key", "X.QSX", "BACK"}, dir.path()).exit_code, 0);
      EXPECT_TRUE(SameBytes(dir / "BACK", originals / "plain.bin"));
      std::filesystem::remove(dir / "BACK");
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"X.QSX"}) << "nothing else is left";
  }
  RecordProperty("halted", halted);
  RecordProperty("completed", completed);
}

// Deciphering in place with a key one character off never replaces the file, wherever the
// break lands: before the padding is checked (255) or after (254), the file is as it was.
TEST_P(Interrupts, AWrongKeyInPlaceKeepsTheFileWhateverTheBreak) {
  TempDir dir;
  TempDir originals;
  WriteFile(originals / "plain.bin", Pattern(system().in_place_file_size, 13));
  ASSERT_EQ(tool().Run({"E", "key", "plain.bin", "X.QSX"}, originals.path()).exit_code, 0);
  std::filesystem::copy_file(originals / "X.QSX", dir / "X.QSX");
  const int span = BreakSpanMs(tool(), {"D", "kez", "X.QSX", "X.QSX"}, dir.path(), 254);
  ASSERT_FALSE(HasFailure());
  int halted = 0;
  for (int i = 0; i < 20; ++i) {
    const int ms = (i * 7919) % span;
    const Signalled r = tool().RunAndSignal({"D", "kez", "X.QSX", "X.QSX"}, dir.path(),
                                            std::chrono::milliseconds(ms), SIGINT, true);
    SCOPED_TRACE(tool().label + " break after " + std::to_string(ms) + " ms");
    ASSERT_TRUE(WIFEXITED(r.status));
    const int exit_code = WEXITSTATUS(r.status);
    if (exit_code == 255) {
      ++halted;
      EXPECT_TRUE(EndsWithBreakReport(r.out, tool().halts_with_255));
    } else {
      EXPECT_EQ(exit_code, 254) << r.out;
    }
    EXPECT_TRUE(SameBytes(dir / "X.QSX", originals / "X.QSX")) << "the file changed";
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"X.QSX"}) << "nothing else is left";
  }
  RecordProperty("halted", halted);
}

QSH_E2E_INSTANTIATE(Interrupts);

}  // namespace
}  // namespace qsh::e2e
