// The built CPUKIND program on this machine's processor.
#include <cpuid.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cpuinfo_file.h"

namespace qsh::cpukind {
namespace {

const char* const kProgram = QSH_BUILD_DIR "/CPUKIND";

// status is the raw value from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS; it stays
// -1 when the program could not be started, which WIFEXITED does not take for an exit.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads until end of file, which a pipe gives once every copy of its write end is closed, then
// closes fd itself.
std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Runs CPUKIND with standard output on stdout_fd, or on a captured pipe when it is -1.
ProgramRun RunProgram(int stdout_fd = -1) {
  int out_pipe[2];
  int err_pipe[2];
  EXPECT_EQ(::pipe(out_pipe), 0);
  EXPECT_EQ(::pipe(err_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  char* const argv[] = {const_cast<char*>(kProgram), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ);
  // The parent's write ends must be closed before the draining: while one stays open, read would
  // keep waiting after the program has ended.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProgramRun run;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << kProgram << ": " << std::strerror(rc);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return run;
  }
  // Both pipes are emptied before waitpid, since a program blocked on a full pipe would never
  // exit. With stdout_fd given, out_pipe is not the program's standard output and out ends up
  // empty.
  run.out = Drain(out_pipe[0]);
  run.err = Drain(err_pipe[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

TEST(CpuKindProgram, ReportsThisProcessorAsTheKernelAndCpuidSeeIt) {
  const auto proc = testing::ReadProcCpuinfo();
  if (!proc) GTEST_SKIP() << "no usable /proc/cpuinfo";
  // The tool shows bits 8 to 11 of the signature only: the kernel's family above 15 includes
  // the extended family, its model the extended model.
  const int family = proc->family >= 15 ? 15 : proc->family;
  // A kernel family of 25 becomes 15 and prints as ?86, and a kernel model of 97, 0x61, prints as
  // 1.
  const std::string expected = "\r\nCPU type is: PentiumClass\r\n\r\n     Family: " +
                               std::string(1, static_cast<char>('0' + family)) +
                               "86\r\n      Model: " + std::to_string(proc->model & 15) +
                               "\r\n    Version: 5\r\n        Tag: \"" + proc->vendor_id +
                               "\"\r\n\r\n";

  unsigned a, b, c, d;
  ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
  EXPECT_EQ((a >> 8) & 15, static_cast<unsigned>(family));
  EXPECT_EQ((a >> 4) & 15, static_cast<unsigned>(proc->model & 15));

  const ProgramRun run = RunProgram();
  ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

// The read end is closed before the start, so neither process holds it and a write fails with a
// broken pipe. A death by SIGPIPE would fail the WIFEXITED check.
TEST(CpuKindProgram, ReaderGoneEndsWithCode101) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  const ProgramRun run = RunProgram(p[1]);
  ::close(p[1]);
  ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  EXPECT_EQ(run.err, "CPUKIND: console write failed: Broken pipe\r\n");
}

}  // namespace
}  // namespace qsh::cpukind
