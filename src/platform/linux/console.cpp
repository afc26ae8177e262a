// The console: standard output, or standard error once standard output is the output file,
// and the code set of the terminal's locale.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/internal.h"
#include "platform/linux/linux_os.h"
#include "platform/linux/test_seams.h"

namespace qsh::platform {

using namespace linux_detail;

bool LocaleNamesUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* name = nullptr;
  for (const char* candidate : {lc_all, lc_ctype, lang}) {
    // An empty variable counts as unset, as for the C library.
    if (candidate != nullptr && *candidate != '\0') {
      name = candidate;
      break;
    }
  }
  if (name == nullptr) return false;
  // language_territory.codeset@modifier
  std::string_view codeset(name);
  const std::size_t dot = codeset.find('.');
  if (dot == std::string_view::npos) return false;
  codeset.remove_prefix(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string lower;
  for (const char c : codeset)
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return lower == "utf-8" || lower == "utf8";
}

bool LinuxOs::NamesStandardOutput(const std::string& path) const {
  struct stat named;
  return ::stat(path.c_str(), &named) == 0 && named.st_dev == standard_output_.st_dev &&
         named.st_ino == standard_output_.st_ino;
}

bool LinuxOs::IsStandardOutput(const std::string& path) const {
  return console_fd_ != STDOUT_FILENO && NamesStandardOutput(path);
}

bool LinuxOs::ConsoleAsideFor(std::string_view output_name) {
  std::string path;
  // /dev/stdout and /proc/self/fd/1 lead to the pipe itself, as the shell's file name leads
  // to the file it opened.
  if (output_name.empty() || !ToPath(output_name, path) ||
      ::fstat(STDOUT_FILENO, &standard_output_) == -1 || !NamesStandardOutput(path)) {
    return false;
  }
  console_fd_ = STDERR_FILENO;
  return true;
}

ConsoleText LinuxOs::ConsoleForm() {
  if (::isatty(console_fd_) != 1) return ConsoleText::kAsIs;
  // The names' text decides, as for terminals themselves: a container or a remote session
  // often names a UTF-8 locale that is not installed there.
  return LocaleNamesUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))
             ? ConsoleText::kUtf8
             : ConsoleText::kAsIs;
}

IoCode LinuxOs::ConsoleWrite(const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(console_fd_, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      // A signal that cut the write short after some bytes leaves no EINTR to see.
      if (done < n && StopPending()) return dos::kBreak;
      continue;
    }
    if (w == 0) return dos::kWriteError;  // the device takes nothing: never loop on it
    const int err = errno;
    if (err == EINTR) {
      if (StopPending()) return dos::kBreak;
      continue;
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Standard output was handed to us in non-blocking mode: wait until it takes more.
      pollfd out{console_fd_, POLLOUT, 0};
      if (::poll(&out, 1, -1) == -1) {
        if (errno != EINTR) return DosCodeFromErrno(errno, IoOp::kConsole);
        if (StopPending()) return dos::kBreak;
      }
      continue;
    }
    return DosCodeFromErrno(err, IoOp::kConsole);
  }
  return dos::kOk;
}

}  // namespace qsh::platform
