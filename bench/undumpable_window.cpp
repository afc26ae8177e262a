// How long a tool stays dumpable after its exec, without a tracer: run as root, it starts the
// tool as another user (uid 1234) and watches /proc/PID/status, whose owner is that user while
// the process may be dumped or read, and root while it may not (also while the exec itself is
// under way). The window is from the first look that finds the tool's image (/proc/PID/exe)
// dumpable, its arguments, the key among them, in its memory, to the first that finds it no
// longer so.
//   undumpable_window TOOL [RUNS]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || geteuid() != 0) {
    std::fprintf(stderr, "usage (as root): %s TOOL [RUNS]\n", argv[0]);
    return 2;
  }
  char real[4096];
  if (realpath(argv[1], real) == nullptr) return 2;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  std::vector<double> windows;
  for (int run = 0; run < runs; ++run) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      if (setgid(1234) != 0 || setuid(1234) != 0) _exit(127);
      // No input file: the run ends at once, after the start-up that matters here.
      execl(real, real, "E", "Secret_Key_42", "/nonexistent/input", nullptr);
      _exit(127);
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string status_file = proc + "/status";
    double exec_seen = 0;
    double undumpable = 0;
    char exe[4096];
    int status = 0;
    bool ended = false;
    for (;;) {
      struct stat st {};
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      if (stat(status_file.c_str(), &st) != 0) break;
      const double t = Now();
      if (exec_seen == 0) {
        const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
        if (st.st_uid != 0 && n > 0 && std::string(exe, static_cast<std::size_t>(n)) == real) {
          exec_seen = t;
        }
        continue;
      }
      if (st.st_uid == 0) {
        undumpable = t;
        break;
      }
    }
    if (!ended) waitpid(pid, &status, 0);
    if (exec_seen != 0 && undumpable != 0) windows.push_back(undumpable - exec_seen);
  }
  if (windows.empty()) {
    std::fprintf(stderr, "no run was seen from exec to non-dumpable\n");
    return 1;
  }
  std::sort(windows.begin(), windows.end());
  std::printf("%s: dumpable for a median %.0f us, at most %.0f us after exec (%zu of %d runs)\n",
              argv[1], windows[windows.size() / 2], windows.back(), windows.size(), runs);
  return 0;
}
