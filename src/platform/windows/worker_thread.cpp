#include "platform/worker_thread.h"

#include <utility>

namespace qsh::platform {

unsigned UsableProcessors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::thread StartWorkerThread(std::function<void()> fn) {
  // Windows delivers a console break on a thread of its own, never on this one.
  return std::thread(std::move(fn));
}

}  // namespace qsh::platform
