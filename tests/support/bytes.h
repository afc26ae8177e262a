// The bytes the tests write and read back: a reproducible pattern of any length, and what a
// reader of a FIFO sees.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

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

// Reads a FIFO that the caller made, on a thread of its own, from before anyone writes into it
// until Finish. The reader is there when the constructor returns (a writer may refuse a FIFO
// that has none), and it sees the end only at Finish, as the FIFO is held open for writing
// until then: bytes written after the first writer closed it are read too.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : reader_([this, path] {
          // 'e': closed on exec, so that no process started meanwhile keeps the FIFO open.
          std::FILE* in = std::fopen(path.c_str(), "rbe");
          if (in == nullptr) return;
          char buffer[4096];
          for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
            got_.append(buffer, n);
          }
          std::fclose(in);
        }) {
    held_ = std::fopen(path.c_str(), "wbe");  // returns once the reader has opened it
  }
  ~FifoReader() { Finish(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // What was written into the FIFO, once every other writer has closed it.
  const std::string& Finish() {
    if (held_ != nullptr) std::fclose(held_);
    held_ = nullptr;
    if (reader_.joinable()) reader_.join();
    return got_;
  }

 private:
  std::string got_;
  std::FILE* held_ = nullptr;
  std::thread reader_;
};

}  // namespace qsh::testing
