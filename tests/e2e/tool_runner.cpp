#include "e2e/tool_runner.h"

#include "support/reports.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qsh::e2e {

std::string ToolPath(const std::string& name) {
  return std::string(QSH_BUILD_DIR) + "/" + name;
}

namespace {

// The build's emulator command, word by word; empty when the build's programs run here as
// they are.
const std::vector<std::string>& Launcher() {
  static const std::vector<std::string> words{QSH_TOOL_LAUNCHER};
  return words;
}

}  // namespace

bool Emulated() {
  return !Launcher().empty();
}

std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (program.starts_with(std::string(QSH_BUILD_DIR) + "/")) words = Launcher();
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

void ExecCommand(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qsh-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

Result Exec(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd,
            const std::string& stdout_file) {
  const std::vector<std::string> command = Command(tool, args);
  int pipe_fds[2] = {-1, -1};
  if (stdout_file.empty() && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    int out = stdout_file.empty() ? pipe_fds[1] : open(stdout_file.c_str(), O_WRONLY);
    if (out < 0) _exit(121);
    dup2(out, 1);
    ExecCommand(command);
  }
  Result result;
  if (stdout_file.empty()) {
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
    close(pipe_fds[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Signalled RunAndSignal(const std::string& tool, const std::vector<std::string>& args,
                       const std::string& cwd, std::chrono::milliseconds delay, int signal,
                       bool drain, const std::function<void()>& before_signal) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  if (!drain) fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const std::vector<std::string> command = Command(tool, args);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    umask(022);
    dup2(fds[1], 1);
    close(fds[0]);
    ExecCommand(command);
  }
  close(fds[1]);
  Signalled result;
  char buffer[4096];
  auto read_some = [&] {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  };
  // The delay counts from the start of the run proper, whatever the start-up costs.
  while (result.out.find("Initializing key\r\n") == std::string::npos && read_some()) {
  }
  std::thread reader;
  if (drain)
    reader = std::thread([&] {
      while (read_some()) {
      }
    });
  std::this_thread::sleep_for(delay);
  if (before_signal) before_signal();
  kill(pid, signal);
  if (drain) {
    reader.join();
  } else {
    while (read_some()) {
    }
  }
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

::testing::AssertionResult EndsWithBreakReport(const std::string& out, bool halts_with_255) {
  const std::string tail = out.substr(out.size() > 200 ? out.size() - 200 : 0);
  if (halts_with_255) {
    if (out.ends_with(testing::HaltReport(255, "Ctrl-Break pressed "))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << tail;
  }
  const std::string report = "\r\nProgram halted!\r\nYou pressed Ctrl-C\r\n";
  const std::size_t at = out.rfind(report);
  if (at == std::string::npos) return ::testing::AssertionFailure() << tail;
  const std::string notice = out.substr(at + report.size());
  if (notice.starts_with("Runtime error 0 at 0:") && notice.ends_with(".\r\n")) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << notice;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool SameBytes(const std::string& a, const std::string& b) {
  return Exec("cmp", {"-s", a, b}, "/").exit_code == 0;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t word = gen();
    std::memcpy(out.data() + i, &word, std::min<std::size_t>(8, n - i));
  }
  return out;
}

}  // namespace qsh::e2e
