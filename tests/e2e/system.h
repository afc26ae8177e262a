// The system whose tools a suite runs, for the behaviours both systems share: the Linux tools
// as they are (through the build's emulator, if any) or the Windows .exe files under Wine,
// started from Linux either way. One body of each shared test runs in both end-to-end suites;
// each suite links the file that says what its system is (linux_system.cpp, or
// windows/windows_system.cpp). What differs between the systems is held in System, or in the
// rows of a test's table where a case belongs to one system.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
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
  std::string label;              // QSH-386, QSH-86.exe
  std::string program;            // what is started: the tool, or the Wine runner
  std::vector<std::string> lead;  // the words before the tool's own arguments
  bool halts_with_255;            // QSH-86 halts on a break; QSH-386 reports the address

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
  // A SIGINT arrives in a Windows tool as Ctrl-C, through Wine.
  Signalled RunAndSignal(const std::vector<std::string>& args, const std::string& cwd,
                         std::chrono::milliseconds delay, int signal, bool drain) const {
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

enum class Os { kLinux, kWindows };

struct System {
  Os os;
  std::vector<SystemTool> tools;  // QSH-386 and QSH-86
  // A name relative to the working directory, given with '/', as a user of the system
  // writes it: with backslashes on Windows.
  std::function<std::string(const std::string&)> local;
  // The full name of a Linux path as the tools take it: on Wine's drive Z: on Windows.
  std::function<std::string(const std::string&)> full;
  // Large enough that every interrupted run is still going at its latest break.
  std::size_t interrupted_file_size;
  // Small enough that a run in place ends well within the spread of its breaks.
  std::size_t in_place_file_size;
  // The null device by each name a user of the system writes for it.
  std::vector<std::string> null_devices;
  // A disk of its own, mounted at a Linux directory, is reached through that directory on
  // Linux; on Windows by a drive letter that a link in Wine's prefix maps to it.
  struct DriveLetter {
    std::string name;  // Q:
    std::string link;  // <prefix>/dosdevices/q:
  };
  std::optional<DriveLetter> drive_letter;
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

// The suite's system names the instances: QSH_E2E_SYSTEM is Linux or Windows.
#define QSH_E2E_INSTANTIATE_(system, suite)                                                    \
  INSTANTIATE_TEST_SUITE_P(system, suite, ::testing::ValuesIn(::qsh::e2e::ThisSystem().tools), \
                           ::qsh::e2e::ToolTestName)
#define QSH_E2E_INSTANTIATE(suite) QSH_E2E_INSTANTIATE_(QSH_E2E_SYSTEM, suite)
