// Ctrl-C delivered to running tools at several moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/tool_runner.h"

namespace qsh::e2e {
namespace {

TEST(Interrupts, EachBuildEndsWithItsReportAndNothingIsLost) {
  TempDir dir;
  // Long enough that every run is still going at the latest break, with a wide margin. An
  // emulated tool runs three to six times slower, so a quarter of the file does there.
  const std::size_t size = (Emulated() ? 64u : 256u) * 1024 * 1024;
  WriteFile(dir / "big.bin", RandomBytes(size, 11));
  ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", "key", "big.bin", "big.qsx"}, dir.path()).exit_code, 0);
  // Copies to compare with, which no run names.
  std::filesystem::create_directory(dir / "ref");
  std::filesystem::copy_file(dir / "big.bin", dir / "ref/big.bin");
  std::filesystem::copy_file(dir / "big.qsx", dir / "ref/big.qsx");

  // The moments are parts of the shortest run's time here (D's, of two timed runs), so that
  // every run is still going at the latest one on any machine, however fast.
  const int d_ms = std::max(10, ShortestDecipherMs(dir, "big.qsx"));
  struct Moment {
    int ms;
    bool drain;
  } const moments[] = {
      {d_ms / 12, true}, {d_ms * 3 / 10, true}, {d_ms * 6 / 10, true}, {d_ms * 4 / 10, false}};
  int delivered = 0;
  for (const Moment& moment : moments) {
    for (const char* tool : {"QSH-386", "QSH-86"}) {
      for (const std::string mode : {"E", "D", "in-place"}) {
        std::vector<std::string> args;
        if (mode == "E") args = {"E", "key", "big.bin", "out"};
        if (mode == "D") args = {"D", "key", "big.qsx", "out"};
        if (mode == "in-place") args = {"E", "key", "X.QSX"};
        // A run that a loaded or emulated machine happened to finish before the break is no
        // failure of the tool, only a break that came too late: it comes earlier again.
        Signalled r;
        int exit_code = 0;
        int ms = moment.ms;
        for (int tries = 0, next = moment.ms; exit_code == 0 && tries < 6; ++tries, next /= 2) {
          ms = next;
          if (mode == "in-place") {
            std::filesystem::copy_file(dir / "big.bin", dir / "X.QSX",
                                       std::filesystem::copy_options::overwrite_existing);
          }
          // With drain unset nobody reads the console until the break, so the tool is
          // blocked in a console write when it arrives.
          r = RunAndSignal(ToolPath(tool), args, dir.path(), std::chrono::milliseconds(ms), SIGINT,
                           moment.drain);
          exit_code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
        }
        ++delivered;
        SCOPED_TRACE(std::string(tool) + " " + mode + " after " + std::to_string(ms) + " ms" +
                     (moment.drain ? "" : ", console blocked"));
        ASSERT_NE(exit_code, 0) << "every run ended before its break";
        EXPECT_EQ(exit_code, 255);
        EXPECT_TRUE(EndsWithBreakReport(r.out, std::string(tool) == "QSH-86"));
        EXPECT_TRUE(SameBytes(dir / "big.bin", dir / "ref/big.bin"));
        EXPECT_TRUE(SameBytes(dir / "big.qsx", dir / "ref/big.qsx"));
        if (mode != "in-place") {
          // The partial output holds no more disk space than its bytes need: the space set
          // aside for the whole result is given back when the program ends.
          struct stat st;
          ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
          EXPECT_LT(static_cast<std::int64_t>(st.st_blocks) * 512, st.st_size + (1 << 20))
              << st.st_size << " bytes";
        }
        if (mode == "in-place") {
          EXPECT_TRUE(SameBytes(dir / "X.QSX", dir / "ref/big.bin"));
          for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(e.path().filename().string().find(".qsh"), std::string::npos);
          }
        }
      }
    }
  }
  RecordProperty("interrupts_delivered", delivered);
}

// Whenever the break comes, the exit code of an in-place run tells which file is there: 255
// the input as it was, 0 the complete result. Breaks land all over a short run, the moment
// just after the result is put in place included.
TEST(Interrupts, AnInPlaceRunSaysWhetherItReplacedTheInput) {
  TempDir dir;
  const std::size_t size = (Emulated() ? 1u : 8u) * 1024 * 1024;
  WriteFile(dir / "plain.bin", RandomBytes(size, 12));
  std::filesystem::copy_file(dir / "plain.bin", dir / "X.QSX");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", "key", "X.QSX"}, dir.path()).exit_code, 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string cipher = ReadFile(dir / "X.QSX");
  const int span = static_cast<int>(took.count()) + 5;
  int halted = 0;
  int completed = 0;
  for (int i = 0; i < 40; ++i) {
    const char* tool = i % 2 == 0 ? "QSH-386" : "QSH-86";
    std::filesystem::copy_file(dir / "plain.bin", dir / "X.QSX",
                               std::filesystem::copy_options::overwrite_existing);
    const int ms = (i * 7919) % span;  // spread over the run and a little past it
    const Signalled r = RunAndSignal(ToolPath(tool), {"E", "key", "X.QSX"}, dir.path(),
                                     std::chrono::milliseconds(ms), SIGINT, true);
    SCOPED_TRACE(std::string(tool) + " break after " + std::to_string(ms) + " ms");
    ASSERT_TRUE(WIFEXITED(r.status));
    const int exit_code = WEXITSTATUS(r.status);
    const std::string now = ReadFile(dir / "X.QSX");
    if (exit_code == 255) {
      ++halted;
      EXPECT_TRUE(EndsWithBreakReport(r.out, std::string(tool) == "QSH-86"));
      EXPECT_TRUE(SameBytes(dir / "X.QSX", dir / "plain.bin")) << "255, yet the input changed";
    } else {
      ++completed;
      EXPECT_EQ(exit_code, 0);
      EXPECT_TRUE(r.out.ends_with("\r\nX.QSX written!\r\n")) << r.out;
      // The same clock gives another vector, so only the size and the absence of the plain
      // bytes are comparable.
      EXPECT_EQ(now.size(), cipher.size()) << "0, yet the result is not in place";
      EXPECT_FALSE(SameBytes(dir / "X.QSX", dir / "plain.bin"));
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename().string().find(".qsh"), std::string::npos);
    }
  }
  RecordProperty("halted", halted);
  RecordProperty("completed", completed);
}

}  // namespace
}  // namespace qsh::e2e
