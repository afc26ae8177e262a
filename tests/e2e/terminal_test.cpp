// The tools on a real terminal, driven through tmux: their code page 437 screens drawn in
// UTF-8, the progress line rewritten in place, and a break typed as Ctrl-C. Built into the
// Linux end-to-end suite for the Linux tools and into the Windows one for the .exe files,
// which Wine gives a console of their own inside the terminal; the DOS programs draw on
// DOSBox's text screen, read back after the run (system.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/system.h"
#include "e2e/tool_runner.h"

namespace qsh::e2e {
namespace {

using std::chrono::seconds;

// The time of day differs from run to run.
std::string WithoutTimes(const std::string& screen) {
  static const std::regex time_line("(^|\n)[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}\n");
  return std::regex_replace(screen, time_line, "$1<time>\n");
}

// A run of tool on a screen of its own: a terminal that tmux draws, or the system's own
// screen (SystemTool::on_screen); out is what the screen shows once the run has ended, the
// exit code -1 when it has not ended within a minute. With key_after, Ctrl-C is typed that
// long after the run has begun.
Result OnScreen(const SystemTool& tool, const std::vector<std::string>& args,
                const std::string& cwd, std::optional<std::chrono::milliseconds> key_after) {
  if (tool.on_screen) return tool.on_screen(args, cwd, key_after);
  Terminal terminal(tool.Words(args), cwd);
  Result shown;
  if (key_after) {
    if (!terminal.WaitForText("Initializing key", seconds(60))) {
      shown.out = terminal.Screen();
      return shown;
    }
    std::this_thread::sleep_for(*key_after);
    terminal.Type("C-c");
  }
  shown.exit_code = terminal.WaitForExit(seconds(60)).value_or(-1);
  shown.out = terminal.Screen();
  return shown;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ThisSystem().tools.front().on_screen && !Terminal::Available())
      GTEST_SKIP() << "tmux is not installed (scripts/install-deps adds it)";
  }
};

TEST_F(TerminalTest, ScreensAreTheConsoleBytesDrawnInUtf8) {
  TempDir dir;
  WriteFile(dir / "REPORT.TXT", Pattern(300000, 3));
  // The help screen, a failure, and whole runs with their progress line, each in a fresh
  // directory state: E writes REPORT.QSX, D reads it back to another name.
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"?"},
                                                          {"E", "key", "NONE.TXT"},
                                                          {"E", "key", "REPORT.TXT"},
                                                          {"D", "key", "REPORT.QSX", "BACK.TXT"}};
  for (const SystemTool& tool : ThisSystem().tools) {
    for (const std::vector<std::string>& args : commands) {
      std::string command = tool.label;
      for (const std::string& a : args) command += " " + a;
      SCOPED_TRACE(command);
      // Each run starts from the same files: D finds the cipher file E makes, no output yet.
      const auto prepare = [&] {
        std::filesystem::remove(dir / "REPORT.QSX");
        std::filesystem::remove(dir / "BACK.TXT");
        if (!args.empty() && args[0] == "D") {
          ASSERT_EQ(tool.Run({"E", "key", "REPORT.TXT"}, dir.path()).exit_code, 0);
        }
      };
      prepare();
      // The same run with its console on a pipe: the code page 437 bytes the screen must show.
      const Result piped = tool.Run(args, dir.path());
      prepare();
      const Result shown = OnScreen(tool, args, dir.path(), {});
      EXPECT_EQ(shown.exit_code, piped.exit_code) << shown.out;
      EXPECT_EQ(WithoutTimes(shown.out), WithoutTimes(ScreenOf(piped.out)));
    }
  }
}

TEST_F(TerminalTest, CtrlCTypedEndsARunWithItsReportAndLeavesTheInput) {
  TempDir dir;
  TempDir originals;
  // Large enough that no run ends before the key arrives.
  WriteFile(
      originals / "big.bin",
      Pattern(std::min<std::size_t>(128u * 1024 * 1024, ThisSystem().interrupted_file_size), 5));
  std::filesystem::copy_file(originals / "big.bin", dir / "big.bin");
  for (const SystemTool& tool : ThisSystem().tools) {
    SCOPED_TRACE(tool.label);
    // Typed as soon as the run has begun.
    const Result shown = OnScreen(tool, {"E", "key", "big.bin", "OUT.QSX"}, dir.path(),
                                  std::chrono::milliseconds(0));
    const std::string& screen = shown.out;
    EXPECT_EQ(shown.exit_code, 255) << screen;
    // The terminal itself may echo ^C where the cursor stood; the report follows on lines of
    // its own.
    const std::regex report(
        tool.halts_with_255
            ? "\nProgram halted!\nError 255 = Ctrl-Break pressed\n$"
            : "\nProgram halted!\nYou pressed Ctrl-C\nRuntime error 0 at 0:[0-9]+\\.\n$");
    EXPECT_TRUE(std::regex_search(screen, report)) << screen;
    EXPECT_TRUE(SameBytes(dir / "big.bin", originals / "big.bin"));
  }
}

}  // namespace
}  // namespace qsh::e2e
