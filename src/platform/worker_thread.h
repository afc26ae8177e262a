// Threads that compute for the main thread and touch nothing else of the system: they take no
// signal, so that breaks and requests to end reach the main thread alone, which handles them.
// The system's library defines both calls (linux/, windows/, dos/worker_thread.cpp).
#pragma once
#include <functional>
#include <thread>

namespace qsh::platform {

// The processors this process may run on (taskset and cgroups' cpusets count); at least 1.
unsigned UsableProcessors();

// Starts fn on a new thread that takes no signal. Throws std::system_error when the system
// has no thread to give.
std::thread StartWorkerThread(std::function<void()> fn);

}  // namespace qsh::platform
