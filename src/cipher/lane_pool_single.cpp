// The lane pool of a build without threads (QSH_THREADS off, as on DOS): no worker starts, and
// every chunk of a pass runs on the calling thread, in order.
#include "cipher/lane_pool.h"

namespace qsh::cipher {

LanePool::LanePool(std::size_t, void (*at_end)(void*), void* context)
    : at_end_(at_end), context_(context) {}

LanePool::~LanePool() = default;

void LanePool::Open(ChunkFn fn, void* job, std::size_t chunks) {
  fn_ = fn;
  job_ = job;
  chunks_ = chunks;
}

void LanePool::Join(bool) {
  for (std::size_t c = 0; c < chunks_; ++c) fn_(job_, c, c == 0);
  chunks_ = 0;
}

}  // namespace qsh::cipher
