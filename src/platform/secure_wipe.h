// Clearing memory that held a secret, in a way the compiler cannot drop as a dead store.
#pragma once
#include <cstddef>
#include <cstring>

namespace qsh::platform {

inline void SecureWipe(void* data, std::size_t n) {
  std::memset(data, 0, n);
  // The asm claims to read the memory, so the stores above must happen.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace qsh::platform
