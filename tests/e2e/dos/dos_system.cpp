// The DOS end-to-end suite's system: the .EXE files of the DOS build, each run in a DOSBox of
// its own by tests/dos/dos-run, with the run's working directory as drive C:. What a DOS user
// sees is the native case here: 8.3 names in capitals (DOSBox makes a file under the name DOS
// gives it), CR LF, code page 437, and a break typed as Ctrl-C.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/system.h"
#include "e2e/tool_runner.h"

namespace qsh::e2e {
namespace {

// The links the runner mounts as drives (q: as Q:), one folder for each suite process, since
// ctest runs the suite's cases side by side.
const TempDir& Drives() {
  static const TempDir drives;
  return drives;
}

std::vector<std::string> Lead(const std::string& exe) {
  return {"--drives", Drives().path(), std::string(QSH_DOS_TOOLS_DIR) + "/" + exe};
}

// What a run costs beyond the program's own work: DOSBox's start and end, timed on the help
// screen. A break's delay, measured from outside like the runs it is set against, counts
// from the program's start.
std::chrono::milliseconds StartCost() {
  static const std::chrono::milliseconds cost = [] {
    const TempDir dir;
    auto best = std::chrono::milliseconds::max();
    for (int i = 0; i < 2; ++i) {
      const auto start = std::chrono::steady_clock::now();
      Exec(QSH_DOS_RUN, Lead("QSH-386.EXE"), dir.path());
      best = std::min(best, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start));
    }
    return best;
  }();
  return cost;
}

SystemTool DosTool(const std::string& name) {
  const std::string exe = name + ".EXE";
  SystemTool tool{exe, QSH_DOS_RUN, Lead(exe), name == "QSH-86"};
  tool.typed_break = [exe](const std::vector<std::string>& args, const std::string& cwd,
                           std::chrono::milliseconds delay) {
    // CTRLC.COM counts the 18.2 Hz ticks of the DOS clock; at least one.
    const auto in_run = std::max<std::int64_t>(0, (delay - StartCost()).count());
    const std::int64_t ticks = std::max<std::int64_t>(1, (in_run * 182 + 9999) / 10000);
    std::vector<std::string> words = {"--break-after", std::to_string(ticks)};
    const std::vector<std::string> lead = Lead(exe);
    words.insert(words.begin(), lead.begin(), lead.end() - 1);
    words.push_back(lead.back());
    words.insert(words.end(), args.begin(), args.end());
    return Exec(QSH_DOS_RUN, words, cwd);
  };
  return tool;
}

// A name with '/', as DOS writes it: with backslashes.
std::string Backslashed(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// A DOS name: an optional drive, then parts of at most eight characters and an extension of
// at most three, of the characters a DOS name may hold.
bool IsDosName(const std::string& name) {
  std::string rest = name;
  if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
  if (rest.empty()) return false;
  std::size_t at = 0;
  while (at <= rest.size()) {
    const std::size_t end = std::min(rest.find('\\', at), rest.size());
    const std::string part = rest.substr(at, end - at);
    at = end + 1;
    if (part.empty() && (end == 0 || end == rest.size())) continue;  // a leading or final '\'
    if (part == "." || part == "..") continue;
    const std::size_t dot = part.find('.');
    const std::string base = part.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : part.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    for (const unsigned char c : base + ext) {
      if (c <= ' ' ||
          std::string("\"*+,./:;<=>?[]|").find(static_cast<char>(c)) != std::string::npos) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

const System& ThisSystem() {
  static const System dos_system{
      .os = Os::kDos,
      .tools = {DosTool("QSH-386"), DosTool("QSH-86")},
      .local = Backslashed,
      .full = [](const std::string& path) { return "C:\\" + path.substr(path.rfind('/') + 1); },
      // DOSBox's run of the cipher is some ten times slower than this machine's.
      .interrupted_file_size = 8u * 1024 * 1024,
      .in_place_file_size = 4u * 1024 * 1024,
      .null_devices = {"NUL", "nul", "C:\\NUL", "NUL.QSX"},
      .drive_letter = {{"Q:", Drives().path() + "/q"}},
      .links = false,
      .fifos = false,
      .console_blocks = false,
      .no_terminal = "DOSBox draws the DOS console in a window of its own, not on a terminal",
      .can_name = IsDosName,
  };
  return dos_system;
}

}  // namespace qsh::e2e
