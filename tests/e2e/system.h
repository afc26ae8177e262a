// The system whose tools a suite runs, for the behaviours the systems share: the Linux tools
// as they are (through the build's emulator, if any), the Windows .exe files under Wine, or
// the DOS .EXE files in DOSBox, started from Linux each way. One body of each shared test runs
// in every end-to-end suite; each suite links the file that says what its system is
// (linux_system.cpp, windows/windows_system.cpp or dos/dos_system.cpp). What differs between
// the systems is held in System, or in the rows of a test's table where a case belongs to
// some systems only.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/tool_runner.h"

namespace qsh::e2e {

// One tool as a system starts it.
struct SystemTool {
  std::string label;              // QSH-386, QSH-86.exe, QSH-386.EXE
  std::string program;            // what is started: the tool, or the Wine or DOSBox runner
  std::vector<std::string> lead;  // the words before the tool's own arguments
  bool halts_with_255;            // QSH-86 halts on a break; QSH-386 reports the address
  // Where a break is no signal but a key typed into the program (DOS, whose Ctrl-C is a key):
  // the run of args with Ctrl-C typed after delay.
  std::function<Result(const std::vector<std::string>& args, const std::string& cwd,
                       std::chrono::milliseconds delay)>
      typed_break = {};
  // Where the tools run on no terminal that a test can drive (DOS, on DOSBox's own screen):
  // the run of args on the system's screen, Ctrl-C typed break_after into the program where
  // given; out is what the screen then shows, as Terminal::Screen gives it.
  std::function<Result(const std::vector<std::string>& args, const std::string& cwd,
                       std::optional<std::chrono::milliseconds> break_after)>
      on_screen = {};

  std::vector<std::string> Args(const std::vector<std::string>& args) const {
    std::vector<std::string> all = lead;
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // The words that start it with args, as Command gives them.
  std::vector<std::string> Words(const std::vector<std::string>& args) const {
    return Command(program, Args(args));
  }
  Result Run(const std::vector<std::string>& args, const std::string& cwd,
             const std::string& stdout_file = "") const {
    return Exec(program, Args(args), cwd, stdout_file);
  }
  // A SIGINT arrives in a Windows tool as Ctrl-C, through Wine; in a DOS tool it is typed.
  Signalled RunAndSignal(const std::vector<std::string>& args, const std::string& cwd,
                         std::chrono::milliseconds delay, int signal, bool drain) const {
    if (typed_break) {
      EXPECT_EQ(signal, SIGINT) << "DOS knows no other signal than Ctrl-C";
      const Result r = typed_break(args, cwd, delay);
      return {r.exit_code < 0 ? SIGKILL : r.exit_code << 8, r.out, r.err};
    }
    return e2e::RunAndSignal(program, Args(args), cwd, delay, signal, drain);
  }
};

// Test names show the tool by its label.
inline void PrintTo(const SystemTool& tool, std::ostream* os) {
  *os << tool.label;
}

// A Linux tool of this build.
inline SystemTool LinuxTool(const std::string& name) {
  return {name, ToolPath(name), {}, name == "QSH-86"};
}

enum class Os { kLinux, kWindows, kDos };

// Whether a row of a table that names the systems it belongs to (all when none) runs on os.
inline bool RowIsFor(const std::vector<Os>& only, Os os) {
  return only.empty() || std::find(only.begin(), only.end(), os) != only.end();
}

struct System {
  Os os;
  std::vector<SystemTool> tools;  // QSH-386 and QSH-86
  // A name relative to the working directory, given with '/', as a user of the system
  // writes it: with backslashes on Windows and DOS.
  std::function<std::string(const std::string&)> local;
  // The full name of a Linux path as the tools take it: on Wine's drive Z: on Windows; on
  // DOS, where the run's working directory is drive C:, a file of that directory as C:\NAME.
  std::function<std::string(const std::string&)> full;
  // Large enough that every interrupted run is still going at its latest break.
  std::size_t interrupted_file_size;
  // Small enough that a run in place ends well within the spread of its breaks.
  std::size_t in_place_file_size;
  // The null device by each name a user of the system writes for it.
  std::vector<std::string> null_devices;
  // A disk of its own, mounted at a Linux directory, is reached through that directory on
  // Linux; on Windows and DOS by a drive letter that a link maps to it (in Wine's prefix, or
  // in the folder whose links the DOSBox runner mounts).
  struct DriveLetter {
    std::string name;  // Q:
    std::string link;  // <prefix>/dosdevices/q:, <drives>/q
  };
  std::optional<DriveLetter> drive_letter;
  // Whether the system has links. DOS has none: DOSBox shows a host's link as the file it
  // leads to, and DOS renames and removes the link itself.
  bool links = true;
  // Whether it has FIFOs. DOS has none (DOSBox would open a host's one and wait for a writer).
  bool fifos = true;
  // A console that nobody reads blocks the writer on Linux and Windows; DOS writes a
  // redirected console to a file and never waits.
  bool console_blocks = true;
  // Whether the system can take name as one argument and as a file name: DOS takes 8.3
  // names without blanks and lines of at most 126 characters.
  std::function<bool(const std::string&)> can_name = [](const std::string&) { return true; };
};

// The system of the suite this is linked into.
const System& ThisSystem();

// A small tmpfs (256 KiB) mounted at a new directory for as long as the object lives, reached
// as the system reaches a disk of its own (System::drive_letter); not ready unless run as
// root where mounting is allowed.
class SmallDisk {
 public:
  SmallDisk(const System& system, std::string mount_point);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool ready() const { return ready_; }
  const std::string& mount_point() const { return mount_point_; }
  // A file on it as the tools name it: /.../small/c.qsx, or Q:\c.qsx.
  std::string Name(const std::string& file) const;

 private:
  const System& system_;
  std::string mount_point_;
  bool mounted_ = false;
  bool ready_ = false;
};

// The shared tests take each tool of the system in turn: Linux/InPlace.ThroughEveryName/QSH_86.
class SystemToolTest : public ::testing::TestWithParam<SystemTool> {
 protected:
  const System& system() const { return ThisSystem(); }
  const SystemTool& tool() const { return GetParam(); }
};

inline std::string ToolTestName(const ::testing::TestParamInfo<SystemTool>& info) {
  std::string name;
  for (const char c : info.param.label)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace qsh::e2e

// The suite's system names the instances: QSH_E2E_SYSTEM is Linux, Windows or Dos.
#define QSH_E2E_INSTANTIATE_(system, suite)                                                    \
  INSTANTIATE_TEST_SUITE_P(system, suite, ::testing::ValuesIn(::qsh::e2e::ThisSystem().tools), \
                           ::qsh::e2e::ToolTestName)
#define QSH_E2E_INSTANTIATE(suite) QSH_E2E_INSTANTIATE_(QSH_E2E_SYSTEM, suite)
