// Running the real executables from tests: a fresh temporary directory, the tool started
// there with its standard output and standard error captured, and its exit status. A test
// that fails shows the runs it made since its last failure: each command, how it ended, and
// its standard error, where an emulator (Wine, qemu-user) writes its own messages too.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "container/format.h"
#include "support/bytes.h"

namespace qsh::e2e {

using container::kChunkBytes;  // the bytes of one pass of a run
using testing::Pattern;

std::string ToolPath(const std::string& name);  // in the build directory

// True when this build's programs are made for another system and start through an emulator.
bool Emulated();

// The words that start program with args. A program of this build (one under its build
// directory) is made for the build's target, so it starts through the build's emulator when
// there is one; any other program (valgrind, another build's tool) starts as it is.
std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& args);

// In a child process: replaces it with command, or ends it with exit code 127.
[[noreturn]] void ExecCommand(const std::vector<std::string>& command);

struct Result {
  int exit_code = -1;  // -1 when the process died by a signal
  std::string out;
  std::string err;
};

// A run watched for the moment its result takes a name: whether something was renamed onto a
// name in the watched directory within a minute, the run's standard output, its wait status.
struct WatchedRun {
  bool renamed = false;
  std::string out;
  int status = 0;
};
// Runs tool with args in dir, its standard output captured, and calls at_rename(pid) the
// moment something is renamed onto a name in dir (inotify's IN_MOVED_TO) while it still runs.
// The tool starts as it is: for this machine's builds, whose moments are this machine's.
WatchedRun RunWatchingRenames(const std::string& tool, const std::vector<std::string>& args,
                              const std::string& dir, const std::function<void(int)>& at_rename);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs Command(tool, args) in directory cwd; stdout goes to a pipe unless stdout_file is given.
// The run counts as ended when the process itself ends, not when the last holder of its
// pipes closes them (Wine's services may keep them).
Result Exec(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd,
            const std::string& stdout_file = "");

// How a run ended that was sent a signal while it went on.
struct Signalled {
  int status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Starts Command(tool, args) in cwd (umask 022), waits until its run has begun ("Initializing
// key" is on the console), lets it work for delay, calls before_signal (the run is still
// going), sends the signal and collects what it wrote until it ends. With drain unset
// nobody reads the console until the signal, so the tool is blocked in a console write
// when the signal arrives.
Signalled RunAndSignal(const std::string& tool, const std::vector<std::string>& args,
                       const std::string& cwd, std::chrono::milliseconds delay, int signal,
                       bool drain, const std::function<void()>& before_signal = {});

// What follows the banner on a run's console ("<no banner>" when there is none).
std::string AfterBanner(const std::string& out);
// What follows the first time line of a run's console ("<no run>" when there is none).
std::string AfterStart(const std::string& out);

// Whether a run's console ends as a user break ends it: QSH-86's halt with 255, or QSH-386's
// break report followed by the run time's notice of run-time error 0 at an address.
::testing::AssertionResult EndsWithBreakReport(const std::string& out, bool halts_with_255);

// A terminal of its own: a tmux server on a private socket runs command (words, as from
// Command) in an 80-column window with a UTF-8 locale, and reads the screen back as text.
class Terminal {
 public:
  static bool Available();  // whether tmux is installed
  Terminal(const std::vector<std::string>& command, const std::string& cwd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool WaitForText(const std::string& text, std::chrono::milliseconds timeout);
  void Type(const std::string& key);  // a tmux key name, such as C-c
  // The exit code once the command has ended (128 + the number of a signal that ended it),
  // or nothing when it is still running at the end of timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // Every line written, scrolled off or not, without trailing blanks; lines the terminal
  // wrapped are joined again.
  std::string Screen();

 private:
  std::vector<std::string> Tmux(const std::vector<std::string>& args) const;
  TempDir dir_;
};

// Lines as a screen's text is compared: each without trailing blanks, none empty at the end,
// each ended by '\n'.
std::string TrimmedLines(const std::vector<std::string>& lines);

// What a terminal shows for console output in code page 437 written from its top left: the
// characters in UTF-8 (by iconv, not by the tools' own table), CR back to the line's start,
// LF to the next line, tabs to every eighth column; lines as Terminal::Screen gives them.
std::string ScreenOf(const std::string& console);

// The shorter of two whole runs of D on cipher_file in dir, in milliseconds, by program after
// the words lead (QSH-386 of this build by default): the time against which the break and
// signal tests place their moments.
int ShortestDecipherMs(const TempDir& dir, const std::string& cipher_file,
                       const std::string& program = ToolPath("QSH-386"),
                       const std::vector<std::string>& lead = {});

std::string ReadFile(const std::string& path);
// Whether two files hold the same bytes, told by this machine's cmp: fast on large files
// also when the test itself runs in an emulator.
bool SameBytes(const std::string& a, const std::string& b);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// The names in dir, sorted.
std::vector<std::string> Listing(const std::string& dir);
// The length of the cipher file of plain bytes: a last part shorter than a chunk gains 1 to 8
// bytes of padding (a whole chunk none), then the 16-byte trailer.
std::int64_t CipherSize(std::int64_t plain);
// Whether bytes can be the cipher file of plain: its length, and no plain text in it.
bool IsCipherOf(const std::string& bytes, const std::string& plain);

}  // namespace qsh::e2e
