#include "platform/worker_thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <utility>

namespace qsh::platform {

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::thread StartWorkerThread(std::function<void()> fn) {
  // A thread inherits the mask of the thread that starts it, so every signal is blocked
  // around the start. The mask comes back however the start ends, a thrown
  // std::system_error included.
  struct MaskAround {
    sigset_t old;
    MaskAround() {
      sigset_t all;
      sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, &old);
    }
    ~MaskAround() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    MaskAround(const MaskAround&) = delete;
    MaskAround& operator=(const MaskAround&) = delete;
  } mask;
  return std::thread(std::move(fn));
}

}  // namespace qsh::platform
