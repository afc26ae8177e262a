// LinuxOs console, clock and user break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/dos_codes.h"
#include "platform/linux/test_seams.h"
#include "support/bytes.h"

// Symbols supplied by the linker: the start of the executable's image and the first address past
// its code. Their addresses are what counts; the chars themselves are not read.
extern "C" char __executable_start;
extern "C" char etext;

namespace qsh::platform {
namespace {

// Points standard output somewhere else for the lifetime of the object.
class StdoutTo {
 public:
  // The flush sends text already buffered in stdio to the old target before the descriptor
  // changes. dup2 makes a second descriptor, so the caller still owns fd and has to close it.
  explicit StdoutTo(int fd) : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
  }
  ~StdoutTo() {
    // Text buffered during the redirection still belongs to the temporary target, so it is flushed
    // before the switch back. The dup2 that follows also closes the redirected descriptor, which
    // may be the last write end of a pipe.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor twice.
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

// Sets an environment variable for the lifetime of the object.
class EnvVar {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. The name
  // is kept as a bare pointer and must outlive the object, as the literals used here do.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value, 1);
  }
  ~EnvVar() {
    // An empty optional means the variable was unset, which differs from set to an empty string:
    // the first is removed again, the second comes back as empty.
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(LinuxOsConsole, WritesEveryByteThroughANonBlockingPipe) {
  LinuxOs os;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Non-blocking, so the pipe takes the data in pieces and sometimes not at all.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // One megabyte is far more than a pipe holds by default, and the reader pauses after each piece
  // of up to 3000 bytes, so the writer keeps finding the pipe full.
  const std::string data = testing::Pattern(1 << 20);
  std::string received;
  std::thread reader([&] {
    char chunk[3000];
    for (;;) {
      const ssize_t r = read(fds[0], chunk, sizeof chunk);
      if (r <= 0) break;
      received.append(chunk, static_cast<std::size_t>(r));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  IoCode code = 0;
  {
    StdoutTo redirect(fds[1]);
    // Leaves standard output as the last write end. When the redirection ends, that one closes
    // too, the reader sees the end of the data and join can return; with this descriptor open it
    // would wait forever.
    close(fds[1]);
    code = os.ConsoleWrite(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  reader.join();
  close(fds[0]);
  EXPECT_EQ(code, dos::kOk);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not a megabyte of data.
  EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size();
}

TEST(LinuxOsConsole, FailedWritesAreWriteErrors) {
  LinuxOs os;
  const std::uint8_t text[] = {'h', 'i', '\r', '\n'};
  // Every write to this device fails as if the disk were full.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // Results are kept in variables and checked after the redirections end, so that a failure report
  // reaches the real standard output.
  IoCode to_full = 0;
  IoCode to_closed_pipe = 0;
  {
    StdoutTo redirect(full);
    to_full = os.ConsoleWrite(text, sizeof text);
  }
  {
    StdoutTo redirect(fds[1]);
    to_closed_pipe = os.ConsoleWrite(text, sizeof text);  // alive: SIGPIPE is ignored
  }
  close(full);
  close(fds[1]);
  EXPECT_EQ(to_full, dos::kWriteError);
  EXPECT_EQ(to_closed_pipe, dos::kWriteError);
}

TEST(LinuxOsConsole, UsesUtf8OnlyOnATerminalWithAUtf8Locale) {
  LinuxOs os;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pty";
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EnvVar lang("LANG", "C");
  // Each flag starts as the opposite of what is expected below, so a step that did not run would
  // fail the test.
  bool utf8_terminal = false;
  bool c_terminal = true;
  bool utf8_file = true;
  {
    EnvVar all("LC_ALL", "C.UTF-8");
    {
      StdoutTo redirect(terminal);
      utf8_terminal = (os.ConsoleForm() == ConsoleText::kUtf8);
    }
    // LC_ALL still names UTF-8 here, so the target alone makes the difference: a regular file
    // instead of a terminal.
    StdoutTo redirect(fileno(file));
    utf8_file = (os.ConsoleForm() == ConsoleText::kUtf8);
  }
  {
    EnvVar all("LC_ALL", "C");
    StdoutTo redirect(terminal);
    c_terminal = (os.ConsoleForm() == ConsoleText::kUtf8);
  }
  // A UTF-8 locale that is not installed here still means a UTF-8 terminal.
  bool uninstalled_terminal = false;
  {
    // Empty values count as unset, which lets LANG decide. The objects are destroyed in reverse
    // order, so LANG returns to C afterwards.
    EnvVar all("LC_ALL", "");
    EnvVar ctype("LC_CTYPE", "");
    EnvVar uninstalled("LANG", "xx_QQ.UTF-8");
    StdoutTo redirect(terminal);
    uninstalled_terminal = (os.ConsoleForm() == ConsoleText::kUtf8);
  }
  std::fclose(file);
  close(terminal);
  close(master);
  EXPECT_TRUE(utf8_terminal);
  EXPECT_FALSE(c_terminal);
  EXPECT_FALSE(utf8_file);
  EXPECT_TRUE(uninstalled_terminal);
}

TEST(LinuxOsConsole, TheFirstSetLocaleVariableNamesTheCodeSet) {
  // The first variable that is neither null nor empty decides, even against a later UTF-8 one:
  // LC_ALL=C with LANG=en_US.UTF-8 gives false. The code set is the part after the dot and before
  // any @, and utf8, utf-8 and UTF-8 are equal.
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } const cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8@euro", true},
      {nullptr, nullptr, "C.utf-8", true},
      {nullptr, nullptr, "en_US", false},
      {nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {nullptr, nullptr, "UTF-8", false},  // a name without a code set part
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, "en_US.UTF-8", false},
      {"", "C.UTF-8", "C", true},  // empty counts as unset
      {nullptr, "POSIX", "en_US.UTF-8", false},
      {"en_GB.UTF-8", "C", "C", true},
      {nullptr, nullptr, "en_US.UTF-16", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleNamesUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(LinuxOsConsole, ABreakEndsABlockedWrite) {
  LinuxOs os;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Fill the pipe so that the next write blocks.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // Linux pipes take writes of up to 4096 bytes whole or not at all, so once the loop below stops
  // there is no room for another chunk of this size.
  const std::string chunk(4096, 'f');
  while (write(fds[1], chunk.data(), chunk.size()) > 0) {
  }
  // Back to blocking mode; otherwise the write under test would find the pipe full and return at
  // once instead of waiting inside the system call.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);

  // Taken outside the lambda, where pthread_self would name the breaker. The signal has to hit the
  // thread that is blocked in the write.
  const pthread_t main_thread = pthread_self();
  std::atomic<bool> done{false};
  std::atomic<bool> gave_up{false};
  // Keeps interrupting until the write gives up, so an early signal cannot be lost. A write
  // that outlasts a few seconds of breaks is freed by closing the reader, and fails the test.
  std::thread breaker([&] {
    for (int tries = 0; !done.load(); ++tries) {
      // 250 rounds of 20 milliseconds are about five seconds. The equality holds once, so the read
      // end is closed once even though the loop goes on until done is set.
      if (tries == 250) {
        gave_up = true;
        close(fds[0]);
      }
      pthread_kill(main_thread, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  IoCode code = 0;
  {
    StdoutTo redirect(fds[1]);
    code = os.ConsoleWrite(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
  }
  done = true;
  breaker.join();
  // The breaker has already closed this end if it gave up; closing it again could hit an unrelated
  // descriptor.
  if (!gave_up) close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(gave_up);
  EXPECT_EQ(code, dos::kBreak);
  std::uint32_t at = 0;
  EXPECT_TRUE(os.TakeBreak(at));
}

TEST(LinuxOsClock, ReadsTheLocalDateAndTime) {
  // Has to be set before LinuxOs is built. With UTC as local time, the results compare directly
  // with system_clock, which counts in UTC.
  EnvVar tz("TZ", "UTC0");
  LinuxOs os;  // takes up the time zone
  using namespace std::chrono;
  const auto before = system_clock::now();
  const Date date = os.Today();
  const TimeOfDay time = os.Now();
  const auto after = system_clock::now();

  const auto day = floor<days>(before);
  const year_month_day ymd{day};
  const year_month_day ymd_after{floor<days>(after)};
  // The date may match the reading before or the one after the calls, since midnight can fall
  // between them.
  const bool same_day =
      ymd == year_month_day{year{date.year}, month{date.month}, std::chrono::day{date.day}};
  const bool next_day =
      ymd_after == year_month_day{year{date.year}, month{date.month}, std::chrono::day{date.day}};
  EXPECT_TRUE(same_day || next_day) << date.year << "-" << int{date.month} << "-" << int{date.day};

  const auto since_midnight = [](system_clock::time_point t) {
    // Hundredths of a second since midnight, the unit of the value built below: 01:02:03.45 is
    // 3723 seconds and 45 hundredths, so 372345.
    return duration_cast<milliseconds>(t - floor<days>(t)).count() / 10;
  };
  const long read = ((time.hour * 60L + time.minute) * 60L + time.second) * 100L + time.hundredths;
  EXPECT_LE(time.hundredths, 99);
  // Between the two readings, unless midnight fell in between.
  if (since_midnight(after) >= since_midnight(before)) {
    EXPECT_GE(read, since_midnight(before));
    EXPECT_LE(read, since_midnight(after));
  }
}

TEST(LinuxOsBreak, ARaisedInterruptIsTakenOnce) {
  LinuxOs os;
  std::uint32_t at = 0;
  EXPECT_FALSE(os.TakeBreak(at));
  raise(SIGINT);
  ASSERT_TRUE(os.TakeBreak(at));
  EXPECT_EQ(at, 0xFFFFFFFFu);  // raise returns through the C library, not through our code
  EXPECT_FALSE(os.TakeBreak(at));
  // Two interrupts before a take count as one break: the first TakeBreak reports it and the second
  // finds nothing.
  raise(SIGINT);
  raise(SIGINT);
  EXPECT_TRUE(os.TakeBreak(at));
  EXPECT_FALSE(os.TakeBreak(at));
}

TEST(LinuxOsBreak, AnInterruptInOurCodeGivesItsOffsetInTheExecutable) {
  LinuxOs os;
  const pthread_t main_thread = pthread_self();
  std::atomic<bool> waiting{false};
  std::atomic<bool> sent{false};
  // The break is sent only once this thread waits in our own code: sent earlier, it would
  // land in the C library that is still starting the breaker.
  std::thread breaker([&] {
    while (!waiting.load()) std::this_thread::yield();
    pthread_kill(main_thread, SIGINT);
    sent = true;
  });
  std::uint32_t at = 0;
  // Spin in our own code until the break has arrived.
  waiting = true;
  while (!os.TakeBreak(at)) {
  }
  breaker.join();
  EXPECT_TRUE(sent.load());
  // An offset counts from the start of the image, so one inside our code is below this size. The
  // 0xFFFFFFFF given for a break outside our code would fail the comparison.
  const auto text_size = static_cast<std::uint32_t>(&etext - &__executable_start);
  EXPECT_LT(at, text_size);
}

int g_handled = 0;
void CountInterrupt(int) {
  ++g_handled;
}

TEST(LinuxOsBreak, TheDestructorRestoresThePreviousHandlers) {
  // Reset here because the counter is global and would carry over when the test is repeated in one
  // process.
  g_handled = 0;
  struct sigaction mine {};
  mine.sa_handler = CountInterrupt;
  sigemptyset(&mine.sa_mask);
  struct sigaction saved_int {};
  struct sigaction saved_pipe {};
  ASSERT_EQ(sigaction(SIGINT, &mine, &saved_int), 0);
  // SIGPIPE starts at its default, so finding it ignored inside the block shows the constructor's
  // work, and finding the default afterwards shows the destructor's.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &dfl, &saved_pipe), 0);
  {
    LinuxOs os;
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    raise(SIGINT);
    std::uint32_t at = 0;
    EXPECT_TRUE(os.TakeBreak(at));
  }
  // The interrupt raised inside the block went to LinuxOs and was not passed on to the earlier
  // handler.
  EXPECT_EQ(g_handled, 0);
  raise(SIGINT);
  EXPECT_EQ(g_handled, 1);
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  // Puts back what was in force before the test, so that later tests do not run with
  // CountInterrupt installed.
  sigaction(SIGINT, &saved_int, nullptr);
  sigaction(SIGPIPE, &saved_pipe, nullptr);
}

}  // namespace
}  // namespace qsh::platform
