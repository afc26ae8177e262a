// Ctrl-C delivered to running tools at several moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

  struct Moment {
    int ms;
    bool drain;
  } const moments[] = {{30, true}, {120, true}, {300, true}, {150, false}};
  int delivered = 0;
  for (const Moment& moment : moments) {
    for (const char* tool : {"QSH-386", "QSH-86"}) {
      for (const std::string mode : {"E", "D", "in-place"}) {
        std::vector<std::string> args;
        if (mode == "E") args = {"E", "key", "big.bin", "out"};
        if (mode == "D") args = {"D", "key", "big.qsx", "out"};
        if (mode == "in-place") {
          std::filesystem::copy_file(dir / "big.bin", dir / "X.QSX",
                                     std::filesystem::copy_options::overwrite_existing);
          args = {"E", "key", "X.QSX"};
        }
        // With drain unset nobody reads the console until the break, so the tool is blocked
        // in a console write when it arrives.
        const Signalled r =
            RunAndSignal(ToolPath(tool), args, dir.path(), std::chrono::milliseconds(moment.ms),
                         SIGINT, moment.drain);
        const int exit_code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
        ++delivered;
        SCOPED_TRACE(std::string(tool) + " " + mode + " after " + std::to_string(moment.ms) +
                     " ms" + (moment.drain ? "" : ", console blocked"));
        ASSERT_NE(exit_code, 0) << "the run ended before the break; use a larger file";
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

}  // namespace
}  // namespace qsh::e2e
