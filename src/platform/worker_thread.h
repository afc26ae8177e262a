// Threads that compute for the main thread and touch nothing else of the system: they take no
// signal, so that breaks and requests to end reach the main thread alone, which handles them.
#pragma once
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#elif !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace qsh::platform {

// The processors this process may run on (taskset and cgroups' cpusets count); at least 1.
inline unsigned UsableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// Starts fn on a new thread with every signal blocked (it inherits the mask of the thread that
// starts it, so the mask is set around the start). Throws std::system_error when the system
// has no thread to give.
template <class Fn>
std::thread StartWorkerThread(Fn&& fn) {
#ifdef _WIN32
  // Windows delivers a console break on a thread of its own, never on this one.
  return std::thread(std::forward<Fn>(fn));
#else
  // The mask comes back however the start ends, a thrown std::system_error included.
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
  return std::thread(std::forward<Fn>(fn));
#endif
}

}  // namespace qsh::platform
