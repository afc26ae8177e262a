#include "e2e/tool_runner.h"

#include "support/reports.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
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

namespace {

// The words of a command as execvp takes them, made before fork: the child of a process with
// threads (the sweeps run tools from many) may only make async-signal-safe calls, and an
// allocation there can wait forever for a lock that another thread held at the fork.
std::vector<char*> ArgvOf(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void ExecArgv(char* const* argv) {
  execvp(argv[0], argv);
  _exit(127);
}

}  // namespace

void ExecCommand(const std::vector<std::string>& command) {
  ExecArgv(ArgvOf(command).data());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qsh-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Only the directory made above, never what a link put in its place points to.
  std::error_code ignored;
  if (std::filesystem::symlink_status(path_, ignored).type() !=
      std::filesystem::file_type::directory) {
    return;
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Reads a pipe on a thread of its own until its end or, once Finish is called (the process
// has ended), until nothing more is waiting in it: processes the run started, such as the
// services of a wineserver, may hold the pipe open long after the tool is gone.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd), thread_([this] { Loop(); }) {}
  ~PipeReader() {
    if (thread_.joinable()) Finish();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Everything read, once the run that writes the pipe has ended.
  std::string Finish() {
    done_ = true;
    thread_.join();
    close(fd_);
    return std::move(text_);
  }

 private:
  void Loop() {
    char buffer[4096];
    for (;;) {
      // Taken before the poll: once the run has ended, everything it wrote is in the pipe,
      // so an empty poll after that means there is no more. (Another run's child may still
      // hold the write end for a moment, so the end of the file cannot be waited for.)
      const bool ended = done_;
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, 20);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return;
      if (ready == 0) {
        if (ended) return;
        continue;
      }
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int fd_;
  std::atomic<bool> done_{false};
  std::string text_;
  std::thread thread_;
};

std::string Tail(const std::string& text, std::size_t n) {
  return text.size() > n ? "..." + text.substr(text.size() - n) : text;
}

// A console's bytes, readable in a test log: carriage returns shown, not obeyed.
std::string Shown(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\r' ? std::string("\\r") : std::string(1, c);
  return out;
}

std::string Ending(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The runs of the current test not yet shown with a failure.
struct RunRecord {
  std::string command;
  std::string ending;
  std::string out;
  std::string err;
};
std::mutex runs_mutex;
std::vector<RunRecord> runs;

void Record(const std::vector<std::string>& command, int status, const std::string& out,
            const std::string& err) {
  std::string line;
  for (const std::string& word : command) line += (line.empty() ? "" : " ") + word;
  std::lock_guard lock(runs_mutex);
  runs.push_back({line, Ending(status), out, err});
  if (runs.size() > 4) runs.erase(runs.begin());
}

class RunReporter : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard lock(runs_mutex);
    runs.clear();
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::lock_guard lock(runs_mutex);
    if (runs.empty()) return;
    std::cout << "The last runs before this failure:\n";
    for (const RunRecord& run : runs) {
      std::cout << "  $ " << run.command << "\n    " << run.ending << ", " << run.out.size()
                << " bytes on standard output" << (run.out.empty() ? "" : ", ending: ")
                << Shown(Tail(run.out, 160)) << "\n    standard error:"
                << (run.err.empty() ? " (empty)\n" : "\n" + Tail(run.err, 3000) + "\n");
    }
    std::cout << std::flush;
    runs.clear();
  }
};

const bool reporter_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunReporter);
  return true;
}();

// Wine's own error messages on the tools' standard error (wine-run keeps Wine quiet unless
// told otherwise); set once, before any thread starts, for every child to inherit.
const bool kWineErrorsShown = [] {
  setenv("WINEDEBUG", "-all,err+all", 0);
  return true;
}();

// Now and then Wine cannot lay out a new process (the address its shared user data must have
// is taken) and ends it with 1 before the program starts: that start is made again, as a user
// would make it. Nothing of the program ran, so nothing of it is hidden.
bool WineCouldNotStart(int status, const std::string& out, const std::string& err) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 1 && out.empty() &&
         err.find("failed to map the shared user data") != std::string::npos;
}
constexpr int kStarts = 3;

// A run that has not ended after kRunLimit is killed, and its test fails showing the runs
// before it, well within the test's own time limit (ctest's, which names only the test). One
// thread watches every run of the process: threads started and ended beside each fork are
// what a fork under an emulator may meet half-way.
constexpr std::chrono::seconds kRunLimit{240};

class RunWatch {
 public:
  static RunWatch& Get() {
    static RunWatch* const watch = new RunWatch;  // never ended: it outlives every test
    return *watch;
  }
  void Start(pid_t pid) {
    std::lock_guard lock(mutex_);
    deadlines_[pid] = std::chrono::steady_clock::now() + kRunLimit;
  }
  // Waits for the run's end and reaps it; true when it was killed for running too long.
  bool Wait(pid_t pid, int& status) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    bool killed = false;
    {
      // Ended, not yet reaped: its id cannot go to another process while it leaves the watch.
      std::lock_guard lock(mutex_);
      deadlines_.erase(pid);
      killed = killed_.erase(pid) > 0;
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return killed;
  }
  // A run that ended by itself, as found with WNOHANG.
  void Ended(pid_t pid) {
    std::lock_guard lock(mutex_);
    deadlines_.erase(pid);
    killed_.erase(pid);
  }

 private:
  RunWatch() {
    std::thread([this] { Loop(); }).detach();
  }
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::seconds(1));
      const auto now = std::chrono::steady_clock::now();
      for (const auto& [pid, deadline] : deadlines_) {
        if (deadline <= now && killed_.insert(pid).second) kill(pid, SIGKILL);
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<pid_t, std::chrono::steady_clock::time_point> deadlines_;
  std::set<pid_t> killed_;
};

void ReportOverrun(bool killed, const std::vector<std::string>& command) {
  if (killed) {
    ADD_FAILURE() << command.front() << "...: no end after " << kRunLimit.count()
                  << " s, killed (the last runs follow)";
  }
}

Result ExecOnce(const std::string& tool, const std::vector<std::string>& args,
                const std::string& cwd, const std::string& stdout_file, int& status) {
  const std::vector<std::string> command = Command(tool, args);
  const std::vector<char*> argv = ArgvOf(command);
  int out_fds[2] = {-1, -1};
  int err_fds[2] = {-1, -1};
  if (stdout_file.empty() && pipe2(out_fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (pipe2(err_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  RunWatch& watch = RunWatch::Get();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    int out = stdout_file.empty() ? out_fds[1] : open(stdout_file.c_str(), O_WRONLY);
    if (out < 0) _exit(121);
    dup2(out, 1);
    dup2(err_fds[1], 2);
    ExecArgv(argv.data());
  }
  watch.Start(pid);
  if (stdout_file.empty()) close(out_fds[1]);
  close(err_fds[1]);
  std::optional<PipeReader> out_reader;
  if (stdout_file.empty()) out_reader.emplace(out_fds[0]);
  PipeReader err_reader(err_fds[0]);
  const bool killed = watch.Wait(pid, status);
  Result result;
  if (out_reader) result.out = out_reader->Finish();
  result.err = err_reader.Finish();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  Record(command, status, result.out, result.err);
  ReportOverrun(killed, command);
  return result;
}

Signalled RunAndSignalOnce(const std::string& tool, const std::vector<std::string>& args,
                           const std::string& cwd, std::chrono::milliseconds delay, int signal,
                           bool drain, const std::function<void()>& before_signal) {
  int fds[2];
  int err_fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(err_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (!drain) fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const std::vector<std::string> command = Command(tool, args);
  const std::vector<char*> argv = ArgvOf(command);
  RunWatch& watch = RunWatch::Get();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    umask(022);
    dup2(fds[1], 1);
    dup2(err_fds[1], 2);
    ExecArgv(argv.data());
  }
  watch.Start(pid);
  close(fds[1]);
  close(err_fds[1]);
  PipeReader err_reader(err_fds[0]);
  Signalled result;
  // The delay counts from the start of the run proper, whatever the start-up costs. A run
  // that ends before it (a failure) is not signalled: its process id is free again.
  bool ended = false;
  char buffer[4096];
  while (result.out.find("Initializing key\r\n") == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        result.out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (waitpid(pid, &result.status, WNOHANG) == pid) {
      watch.Ended(pid);
      ended = true;
      break;
    }
  }
  std::optional<PipeReader> out_reader;
  if (drain) out_reader.emplace(fds[0]);
  if (!ended) {
    std::this_thread::sleep_for(delay);
    if (before_signal) before_signal();
    kill(pid, signal);
  }
  if (!out_reader) out_reader.emplace(fds[0]);
  const bool killed = !ended && watch.Wait(pid, result.status);
  result.out += out_reader->Finish();
  result.err = err_reader.Finish();
  Record(command, result.status, result.out, result.err);
  ReportOverrun(killed, command);
  return result;
}

}  // namespace

Result Exec(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd,
            const std::string& stdout_file) {
  Result result;
  int status = 0;
  for (int start = 0; start < kStarts; ++start) {
    result = ExecOnce(tool, args, cwd, stdout_file, status);
    if (!WineCouldNotStart(status, result.out, result.err)) break;
  }
  return result;
}

Signalled RunAndSignal(const std::string& tool, const std::vector<std::string>& args,
                       const std::string& cwd, std::chrono::milliseconds delay, int signal,
                       bool drain, const std::function<void()>& before_signal) {
  Signalled result;
  for (int start = 0; start < kStarts; ++start) {
    result = RunAndSignalOnce(tool, args, cwd, delay, signal, drain, before_signal);
    if (!WineCouldNotStart(result.status, result.out, result.err)) break;
  }
  return result;
}

std::string AfterBanner(const std::string& out) {
  const std::string marker = "PRIVACY ::::::::::::\r\n";
  const std::size_t at = out.find(marker);
  return at == std::string::npos ? "<no banner>" : out.substr(at + marker.size());
}

std::string AfterStart(const std::string& out) {
  std::smatch m;
  static const std::regex start("Initializing key\r\n[0-9]+:[0-9]+:[0-9]+:[0-9]+\r\n");
  if (!std::regex_search(out, m, start)) return "<no run>";
  return m.suffix();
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

std::string TrimmedLines(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (std::string line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    kept.push_back(line);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (const std::string& line : kept) out += line + "\n";
  return out;
}

bool Terminal::Available() {
  return Exec("sh", {"-c", "command -v tmux"}, "/").exit_code == 0;
}

Terminal::Terminal(const std::vector<std::string>& command, const std::string& cwd) {
  WriteFile(dir_ / "tmux.conf", "set -g remain-on-exit on\nset -g history-limit 10000\n");
  // The exit code goes to a file: tmux's own record of it is not kept every time. The shell
  // catches the terminal's SIGINT so that it outlives the tool to write it; caught, not
  // ignored, so the tool starts with the default action as from a shell prompt.
  std::vector<std::string> args = {"new-session",
                                   "-d",
                                   "-s",
                                   "run",
                                   "-x",
                                   "80",
                                   "-y",
                                   "25",
                                   "-c",
                                   cwd,
                                   "-e",
                                   "LC_ALL=C.UTF-8",
                                   "--",
                                   "sh",
                                   "-c",
                                   "trap : INT; \"$@\"; echo $? >\"$0.new\"; mv \"$0.new\" \"$0\"",
                                   dir_ / "exit-code"};
  args.insert(args.end(), command.begin(), command.end());
  const Result r = Exec("env", Tmux(args), "/");
  if (r.exit_code != 0) throw std::runtime_error("tmux did not start: " + r.err);
}

Terminal::~Terminal() {
  Exec("env", Tmux({"kill-server"}), "/");
}

std::vector<std::string> Terminal::Tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> words = {"LC_ALL=C.UTF-8",  "tmux", "-u", "-S", dir_ / "socket", "-f",
                                    dir_ / "tmux.conf"};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

bool Terminal::WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (Screen().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void Terminal::Type(const std::string& key) {
  Exec("env", Tmux({"send-keys", "-t", "run", key}), "/");
}

std::optional<int> Terminal::WaitForExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!Exists(dir_ / "exit-code")) {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The shell has ended, but tmux may not have drawn all it wrote yet: the pane is dead once
  // tmux has read the terminal to its end.
  while (Exec("env", Tmux({"display-message", "-p", "-t", "run", "#{pane_dead}"}), "/").out !=
         "1\n") {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::atoi(ReadFile(dir_ / "exit-code").c_str());
}

std::string Terminal::Screen() {
  const Result r = Exec("env", Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "run"}), "/");
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Pane is dead")) lines.push_back(line);  // tmux's own, on exit
  }
  return TrimmedLines(lines);
}

std::string ScreenOf(const std::string& console) {
  TempDir dir;
  WriteFile(dir / "console", console);
  const Result utf8 = Exec("iconv", {"-f", "CP437", "-t", "UTF-8", dir / "console"}, "/");
  if (utf8.exit_code != 0) throw std::runtime_error("iconv failed: " + utf8.err);
  // Cells hold one character each, in UTF-8.
  std::vector<std::vector<std::string>> rows(1);
  std::size_t column = 0;
  const std::string& text = utf8.out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::string character = text.substr(i, length);
    i += length;
    std::vector<std::string>& row = rows.back();
    if (character == "\r") {
      column = 0;
    } else if (character == "\n") {
      rows.emplace_back();
      column = 0;
    } else if (character == "\t") {
      column = (column / 8 + 1) * 8;
    } else {
      if (row.size() <= column) row.resize(column + 1, " ");
      row[column++] = character;
    }
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (const std::string& cell : row) line += cell;
    lines.push_back(line);
  }
  return TrimmedLines(lines);
}

int ShortestDecipherMs(const TempDir& dir, const std::string& cipher_file,
                       const std::string& program, const std::vector<std::string>& lead) {
  std::vector<std::string> args = lead;
  args.insert(args.end(), {"D", "key", cipher_file, "TIMED"});
  long best = 1L << 30;
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exec(program, args, dir.path()).exit_code, 0);
    best = std::min<long>(best, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    std::filesystem::remove(dir / "TIMED");
  }
  return static_cast<int>(best);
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

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::int64_t CipherSize(std::int64_t plain) {
  const std::int64_t rest = plain % kChunkBytes;
  return plain + (rest == 0 ? 0 : 8 - rest % 8) + 16;
}

bool IsCipherOf(const std::string& bytes, const std::string& plain) {
  return static_cast<std::int64_t>(bytes.size()) ==
             CipherSize(static_cast<std::int64_t>(plain.size())) &&
         (plain.empty() || bytes.find(plain) == std::string::npos);
}

WatchedRun RunWatchingRenames(const std::string& tool, const std::vector<std::string>& args,
                              const std::string& dir, const std::function<void(int)>& at_rename) {
  WatchedRun run;
  const int watch = inotify_init1(IN_CLOEXEC);
  int out[2];
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO) < 0 ||
      pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("no rename watch");
  }
  std::vector<std::string> command{tool};
  command.insert(command.end(), args.begin(), args.end());
  const std::vector<char*> argv = ArgvOf(command);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (chdir(dir.c_str()) != 0) _exit(127);
    ExecArgv(argv.data());
  }
  close(out[1]);
  pollfd moved{watch, POLLIN, 0};
  run.renamed = poll(&moved, 1, 60000) == 1;
  if (run.renamed) at_rename(pid);
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  close(out[0]);
  close(watch);
  waitpid(pid, &run.status, 0);
  return run;
}

}  // namespace qsh::e2e
