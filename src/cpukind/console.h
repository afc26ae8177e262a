// The console of CPUKIND: bytes to a file descriptor, lines ended with CR LF. Kept apart from the
// encryption tool's console so the tool drags none of that run time in.
#pragma once
#include <string>
#include <string_view>

namespace qsh::cpukind {

class Console {
 public:
  virtual ~Console() = default;

  // Writes bytes as they are (code page 437); the bytes reach the device before this returns.
  virtual void Write(std::string_view bytes) = 0;

  // One output statement: the parts in order, then CR LF, written as one piece.
  template <class... T>
  void WriteLine(const T&... parts) {
    std::string line;
    (line.append(std::string_view(parts)), ...);
    line.append("\r\n");
    Write(line);
  }
};

// Writes with write(2). A write that fails or stores nothing ends the program at once with
// exit code 101 and a one-line message on standard error.
class FdConsole final : public Console {
 public:
  explicit FdConsole(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace qsh::cpukind
