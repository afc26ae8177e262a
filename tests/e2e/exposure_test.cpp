// What a running tool shows other processes, and what it makes of inputs and cipher files that
// say more or less than they hold: the real executables on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tool_runner.h"
#include "support/reports.h"

namespace qsh::e2e {
namespace {

namespace fs = std::filesystem;
using testing::HaltReport;

constexpr const char* kTools[] = {"QSH-386", "QSH-86"};
const std::string kKey = "Secret_Key_Of_The_User_42";

// Whether the process leaves a core file when a signal that dumps core ends it now.
bool DumpsCore(pid_t pid) {
  kill(pid, SIGABRT);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WCOREDUMP(status);
}

// Starts a program with core files allowed, in dir.
pid_t StartWithCores(const std::vector<std::string>& args, const std::string& dir, int out) {
  const std::vector<std::string> command =
      Command(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (out >= 0) dup2(out, 1);
    ExecCommand(command);
  }
  return pid;
}

// A field of /proc/PID/status, such as "VmLck"; empty when there is none.
std::string StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
  }
  return "";
}

struct Seen {
  std::string cmdline;   // /proc/PID/cmdline while the run went on
  long locked_kib = -1;  // VmLck
  bool dumped_core = true;
};

// Runs an encipherment of a large file, looks at the process from outside once its run has
// begun, then ends it with a signal that dumps core.
Seen LookAtARunningTool(const std::string& tool, const TempDir& dir) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = StartWithCores({tool, "E", kKey, "big.bin", "out"}, dir.path(), fds[1]);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  // "Initializing key" is written after the key was taken from the command line.
  while (out.find("Initializing key\r\n") == std::string::npos) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  Seen seen;
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  seen.cmdline.assign(std::istreambuf_iterator<char>(cmdline), {});
  const std::string locked = StatusField(pid, "VmLck");
  if (!locked.empty()) seen.locked_kib = std::stol(locked);
  std::thread drain([&] {
    while (read(fds[0], buffer, sizeof buffer) > 0) {
    }
  });
  seen.dumped_core = DumpsCore(pid);
  drain.join();
  close(fds[0]);
  return seen;
}

TEST(Exposure, TheKeyIsGoneFromTheCommandLineAndLockedInMemory) {
  // Under an emulator the process seen from outside is the emulator, with its own arguments.
  if (Emulated()) GTEST_SKIP() << "the emulator's command line is not the tool's";
  TempDir dir;
  WriteFile(dir / "big.bin", Pattern(128u * 1024 * 1024, 23));
  rlimit limit{};
  getrlimit(RLIMIT_MEMLOCK, &limit);
  for (const char* name : kTools) {
    SCOPED_TRACE(name);
    const std::string tool = ToolPath(name);
    const Seen seen = LookAtARunningTool(tool, dir);
    ASSERT_FALSE(seen.cmdline.empty());
    EXPECT_EQ(seen.cmdline.find("Secret"), std::string::npos);
    // The arguments around the key are as they were; the key's bytes are zero.
    const std::string nul(1, '\0');
    EXPECT_EQ(seen.cmdline, tool + nul + "E" + nul + std::string(kKey.size(), '\0') + nul +
                                "big.bin" + nul + "out" + nul);
    // The key schedule and the buffer are locked in memory where the limit allows (and where
    // no sanitizer turns mlock into nothing).
#ifndef QSH_SANITIZED
    if (limit.rlim_cur >= 64 * 1024 || geteuid() == 0) {
      EXPECT_GE(seen.locked_kib, 48) << "VmLck";
    }
#endif
  }
}

TEST(Exposure, NoCoreFileCanHoldTheKey) {
  if (Emulated()) GTEST_SKIP() << "the emulator dumps its own core";
  TempDir dir;
  WriteFile(dir / "big.bin", Pattern(128u * 1024 * 1024, 23));
  // An ordinary process leaves a core file here, unless the system keeps none at all.
  if (!DumpsCore(StartWithCores({"/bin/sleep", "10"}, dir.path(), -1))) {
    GTEST_SKIP() << "this system writes no core files";
  }
  for (const char* name : kTools) {
    EXPECT_FALSE(LookAtARunningTool(ToolPath(name), dir).dumped_core) << name << " is dumpable";
  }
}

TEST(Exposure, InputsWhoseSizeDescribesNothingAreRefused) {
  TempDir dir;
  for (const char* tool : kTools) {
    // Size 0, yet text to read: like a file that is not a regular one.
    const Result proc = Exec(ToolPath(tool), {"E", kKey, "/proc/version", "out"}, dir.path());
    EXPECT_EQ(proc.exit_code, 2) << tool;
    EXPECT_TRUE(proc.out.ends_with("\r\nFile /proc/version does not exist! Aborting...\r\n"))
        << proc.out;
    EXPECT_FALSE(Exists(dir / "out"));
    // Size 4096, and only a few bytes: the input changed while it was read.
    for (const char* pseudo :
         {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
      struct stat st {};
      if (::stat(pseudo, &st) != 0 || st.st_size != 4096 || ReadFile(pseudo).size() >= 4096) {
        continue;
      }
      const Result sys = Exec(ToolPath(tool), {"E", kKey, pseudo, "out"}, dir.path());
      EXPECT_EQ(sys.exit_code, 100) << tool << " " << pseudo;
      EXPECT_TRUE(sys.out.ends_with("\r\nFile " + std::string(pseudo) +
                                    " changed while it was read! Aborting...\r\n" +
                                    HaltReport(100, "Disk read error ")))
          << sys.out;
      EXPECT_FALSE(Exists(dir / "out"));
    }
  }
}

TEST(Exposure, ACraftedExtensionNeverSteersTheOutputOutOfTheDirectory) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  WriteFile(dir / "sub/n.txt", "plain");
  ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", kKey, "n.txt", "good"}, dir / "sub").exit_code, 0);
  std::string crafted = ReadFile(dir / "sub/good");
  crafted.replace(crafted.size() - 7, 3, "/ab");
  WriteFile(dir / "sub/..notes", crafted);  // name part ".", so the old default was ../ab
  for (const char* tool : kTools) {
    const Result r = Exec(ToolPath(tool), {"D", kKey, "..notes"}, dir / "sub");
    EXPECT_EQ(r.exit_code, 254) << tool;
    EXPECT_TRUE(r.out.ends_with(
        "\r\nInvalid cipher file: its saved extension is no file name. Aborting...\r\n" +
        HaltReport(254, "Invalid File ")))
        << r.out;
    EXPECT_FALSE(Exists(dir / "ab"));
    EXPECT_FALSE(Exists(dir / "..ab"));
  }
}

TEST(Exposure, AnInPlaceResultIsOnTheDiskBeforeItsNameAndItsNameAfter) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (Emulated()) GTEST_SKIP() << "strace would trace the emulator";
  TempDir dir;
  WriteFile(dir / "X.QSX", Pattern(100000, 29));
#ifdef QSH_SANITIZED
  // The leak checker cannot work under a tracer.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
  for (const char* tool : kTools) {
    const Result r = Exec("/usr/bin/strace",
                          {"-f", "-o", dir / "trace", "-e",
                           "trace=openat,fsync,fdatasync,rename,renameat,renameat2,linkat",
                           ToolPath(tool), "E", kKey, "X.QSX"},
                          dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::ifstream trace(dir / "trace");
    std::vector<std::string> steps;
    std::string line;
    while (std::getline(trace, line)) {
      // "PID call(arguments) = result"
      const std::size_t start = line.find_first_not_of(' ', line.find(' '));
      if (start == std::string::npos) continue;
      const std::string call = line.substr(start);
      const std::string name = call.substr(0, call.find('('));
      const bool succeeded = call.find(") = -1") == std::string::npos;
      if (!succeeded) continue;
      if (name == "openat" && call.find("O_TMPFILE") != std::string::npos) {
        steps.push_back("openat+tmpfile");
      } else if (name == "fsync" || name == "linkat" || name.starts_with("rename")) {
        steps.push_back(name.starts_with("rename") ? "rename" : name);
      }
    }
    // Made without a name, flushed, named, renamed over the input, the directory flushed.
    const std::vector<std::string> expected = {"openat+tmpfile", "fsync", "linkat", "rename",
                                               "fsync"};
    EXPECT_EQ(steps, expected) << tool;
  }
#ifdef QSH_SANITIZED
  unsetenv("ASAN_OPTIONS");
#endif
}

}  // namespace
}  // namespace qsh::e2e
