#include "platform/worker_thread.h"

namespace qsh::platform {

// DOS runs one program on one processor; nothing here starts a thread.
unsigned UsableProcessors() {
  return 1;
}

}  // namespace qsh::platform
