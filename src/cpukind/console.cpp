#include "cpukind/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qsh::cpukind {
namespace {

constexpr int kWriteFailedExitCode = 101;

[[noreturn]] void WriteFailed(int error) {
  std::string message = "CPUKIND: console write failed: ";
  message += error != 0 ? std::strerror(error) : "nothing written";
  message += "\r\n";
  // Best effort: standard error may be gone too, and there is nothing left to report it to.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
  std::_Exit(kWriteFailedExitCode);
}

}  // namespace

void FdConsole::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) WriteFailed(n < 0 ? errno : 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace qsh::cpukind
