// The bytes the tests write and read back: a reproducible pattern of any length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qsh::testing {

// The same bytes for a length and seed on every system, processor and build: the committed
// vectors and fuzz seeds were made from them. As a std::string, or any container of bytes.
template <class Bytes = std::string>
Bytes Pattern(std::size_t length, std::uint32_t seed = 1) {
  Bytes out(length, 0);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<typename Bytes::value_type>(x >> 24);
  }
  return out;
}

}  // namespace qsh::testing
