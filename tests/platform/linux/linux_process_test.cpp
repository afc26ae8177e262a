// LinuxOs and the process: requests to end, the argument memory, dumpability, locked memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/dos_codes.h"
#include "platform/linux/linux_os.h"

namespace qsh::platform {
namespace {

// raise returns only after the handler has run in this thread, so each request can be taken at
// once. With SIGHUP then SIGTERM pending, SIGHUP is reported and SIGTERM is dropped rather than
// queued, hence the final 0.
TEST(LinuxOsEnd, EachRequestToEndIsTakenOnceAndTheFirstWins) {
  LinuxOs os;
  EXPECT_EQ(os.TakeEndSignal(), 0);
  raise(SIGTERM);
  EXPECT_EQ(os.TakeEndSignal(), SIGTERM);
  EXPECT_EQ(os.TakeEndSignal(), 0);
  raise(SIGHUP);
  raise(SIGTERM);
  EXPECT_EQ(os.TakeEndSignal(), SIGHUP);
  EXPECT_EQ(os.TakeEndSignal(), 0);
}

TEST(LinuxOsEnd, ARequestToEndCutsABlockedConsoleWriteShort) {
  LinuxOs os;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(1);
  // Descriptor 1 becomes the pipe's write end, which nobody reads, so the console write stalls
  // once the pipe is full.
  dup2(fds[1], 1);
  const std::string chunk(1 << 20, 'x');  // more than the pipe holds: the write blocks
  const pthread_t main_thread = pthread_self();
  std::atomic<bool> done{false};
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Aimed at the thread stuck in the write: a signal sent to the whole process could be handled
    // by this helper thread and leave the write blocked.
    pthread_kill(main_thread, SIGTERM);
    // Waits at most 100 x 20 ms, about two seconds, for the write to return.
    for (int i = 0; i < 100 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!done) close(fds[0]);  // never leave the test hanging
  });
  const IoCode code =
      os.ConsoleWrite(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
  done = true;
  ender.join();
  // Standard output comes back before the expectations, so that their failure messages do not go
  // into the pipe.
  dup2(saved, 1);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(code, dos::kBreak);
  EXPECT_EQ(os.TakeEndSignal(), SIGTERM);
}

TEST(LinuxOsEnd, EndBySignalEndsTheProcessByThatSignal) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    // A child takes the signal, since success here means the process dies.
    const pid_t pid = fork();
    if (pid == 0) {
      LinuxOs os;
      raise(signal);  // caught: taken as a request
      os.EndBySignal(os.TakeEndSignal());
      // Reached only if EndBySignal returns; the normal exit then fails WIFSIGNALED in the parent.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

TEST(LinuxOsEnd, ASignalIgnoredAtTheStartStaysIgnored) {
  // As under nohup: whoever started the program wants the hang-up to pass it by.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Must come before the LinuxOs is constructed, as the disposition found at that moment is what
  // is tested.
  sigaction(SIGHUP, &ignore, &previous);
  {
    LinuxOs os;
    raise(SIGHUP);
    EXPECT_EQ(os.TakeEndSignal(), 0);
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  sigaction(SIGHUP, &previous, nullptr);
}

TEST(LinuxOsProcess, ForgetArgumentOverwritesTheArgumentMemory) {
  char program[] = "QSH-386";
  char mode[] = "E";
  char key[] = "Secret_Key_Text";
  char input[] = "in.txt";
  char* argv[] = {program, mode, key, input, nullptr};
  LinuxOs os(4, argv);
  os.ForgetArgument(2);
  // Compares all 15 characters by length; a C string comparison would already pass with only the
  // first byte cleared.
  EXPECT_EQ(std::string(key, sizeof key - 1), std::string(sizeof key - 1, '\0'));
  EXPECT_STREQ(mode, "E");
  EXPECT_STREQ(input, "in.txt");
  os.ForgetArgument(7);  // beyond the last: nothing to do
  os.ForgetArgument(0);  // the program's name is never forgotten
  EXPECT_STREQ(program, "QSH-386");
}

TEST(LinuxOsProcess, TheProcessCannotBeDumped) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Starts from dumpable, so that a 0 afterwards can only come from constructing LinuxOs. The
    // child keeps the change out of the test process.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    LinuxOs os;
    _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The kB of memory this process has locked, as the kernel counts it.
long LockedKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the blanks after the six-character label and stops before the unit.
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(LinuxOsProcess, LockedMemoryIsCountedUntilUnlocked) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer makes mlock do nothing";
#endif
  rlimit limit{};
  getrlimit(RLIMIT_MEMLOCK, &limit);
  if (geteuid() != 0 && limit.rlim_cur < 64 * 1024) GTEST_SKIP() << "locking is not allowed here";
  LinuxOs os;
  // Locking works on whole pages: aligned, 8192 bytes cover exactly two 4096-byte pages, the 8 kB
  // expected below. Unaligned they would touch three.
  alignas(4096) static std::uint8_t secret[8192];
  const long before = LockedKiB();
  os.LockMemory(secret, sizeof secret);
  const long locked = LockedKiB();
  os.UnlockMemory(secret, sizeof secret);
  EXPECT_EQ(locked - before, 8);
  EXPECT_EQ(LockedKiB(), before);
  // Beyond any limit: silently nothing.
  constexpr std::size_t kHuge = std::size_t{1} << (sizeof(std::size_t) * 8 - 2);
  // With a 64-bit size_t this is 2^62 bytes; neither call may change the locked count.
  os.LockMemory(secret, kHuge);
  os.UnlockMemory(secret, kHuge);
  EXPECT_EQ(LockedKiB(), before);
}

}  // namespace
}  // namespace qsh::platform
