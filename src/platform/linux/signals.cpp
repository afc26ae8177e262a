// The signals: the user break (SIGINT), the requests to end (SIGTERM, SIGHUP), and the two
// that would kill the process for a failed write (SIGPIPE, SIGXFSZ).
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/break_latch.h"
#include "platform/code_address.h"
#include "platform/linux/internal.h"
#include "platform/linux/linux_os.h"

namespace qsh::platform {

namespace {

// The dispositions that were in force before the constructor; one LinuxOs lives at a time.
struct sigaction g_previous_int;
struct sigaction g_previous_pipe;
struct sigaction g_previous_xfsz;

std::uintptr_t InterruptedPc(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#elif defined(__s390x__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.psw.addr);
#elif defined(__arm__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.arm_pc);
#else
  (void)uc;
  return 0;  // not known here: reported as outside our code
#endif
}

// The break latch is written from this signal handler: only lock-free atomics are safe there.
static_assert(kBreakLatchLockFree);

void OnInterrupt(int, siginfo_t*, void* context) {
  NoteBreak(OffsetInOurCode(InterruptedPc(context)));
}

// A request to end (SIGTERM, SIGHUP): its signal number, 0 while none came. The first wins.
std::atomic<int> g_end_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kEndSignals[] = {SIGTERM, SIGHUP};
struct sigaction g_previous_end[std::size(kEndSignals)];
bool g_end_handled[std::size(kEndSignals)] = {};

void OnEndRequest(int signal) {
  int none = 0;
  g_end_signal.compare_exchange_strong(none, signal, std::memory_order_acq_rel);
}

void Ignore(int signal, struct sigaction& previous) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(signal, &ignore, &previous);
}

}  // namespace

namespace linux_detail {

bool StopPending() {
  return BreakPending() || g_end_signal.load(std::memory_order_acquire) != 0;
}

void InstallSignalHandlers() {
  ClearBreak();
  g_end_signal.store(0);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    struct sigaction previous {};
    ::sigaction(kEndSignals[i], nullptr, &previous);
    // A signal ignored by whoever started us (nohup) stays ignored.
    g_end_handled[i] = previous.sa_handler != SIG_IGN;
    if (!g_end_handled[i]) continue;
    struct sigaction on_end {};
    on_end.sa_handler = OnEndRequest;
    sigemptyset(&on_end.sa_mask);
    // No SA_RESTART: a blocked call must return, so that the request is seen.
    on_end.sa_flags = 0;
    ::sigaction(kEndSignals[i], &on_end, &g_previous_end[i]);
  }
  struct sigaction on_break {};
  on_break.sa_sigaction = OnInterrupt;
  sigemptyset(&on_break.sa_mask);
  // No SA_RESTART: a blocked console write must return, so that the break is seen.
  on_break.sa_flags = SA_SIGINFO;
  ::sigaction(SIGINT, &on_break, &g_previous_int);
  // A closed pipe and a file-size limit become errors of the write instead of killing us.
  Ignore(SIGPIPE, g_previous_pipe);
  Ignore(SIGXFSZ, g_previous_xfsz);
}

void RestoreSignalHandlers() {
  ::sigaction(SIGXFSZ, &g_previous_xfsz, nullptr);
  ::sigaction(SIGPIPE, &g_previous_pipe, nullptr);
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    if (g_end_handled[i]) ::sigaction(kEndSignals[i], &g_previous_end[i], nullptr);
  }
}

}  // namespace linux_detail

bool LinuxOs::TakeBreak(std::uint32_t& interrupted_at) {
  return TakeNotedBreak(interrupted_at);
}

int LinuxOs::TakeEndSignal() {
  return g_end_signal.exchange(0, std::memory_order_acq_rel);
}

void LinuxOs::EndBySignal(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of these signals ends the process
}

}  // namespace qsh::platform
