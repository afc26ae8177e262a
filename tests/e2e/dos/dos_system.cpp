// The DOS end-to-end suite's system: the .EXE files of the DOS build, each run in a DOSBox of
// its own by tests/dos/dos-run, with the run's working directory as drive C:. What a DOS user
// sees is the native case here: 8.3 names in capitals (DOSBox makes a file under the name DOS
// gives it), CR LF, code page 437, and a break typed as Ctrl-C.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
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
  return {"--drives", Drives().path(), "--preload", QSH_DOSBOX_NO_SPLASH,
          std::string(QSH_DOS_TOOLS_DIR) + "/" + exe};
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

// CTRLC.COM counts the 18.2 Hz ticks of the DOS clock; at least one.
std::string Ticks(std::chrono::milliseconds delay) {
  const std::int64_t ms = std::max<std::int64_t>(0, delay.count());
  return std::to_string(std::max<std::int64_t>(1, (ms * 182 + 9999) / 10000));
}

// The text of a dump of the screen's cells (a character and its attribute each), 80 to a
// row, in UTF-8 as a terminal draws code page 437.
std::string ScreenText(const std::string& cells) {
  std::string characters;
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    characters += cells[i] == '\0' ? ' ' : cells[i];
    if ((i / 2) % 80 == 79) characters += '\n';
  }
  const TempDir dir;
  WriteFile(dir / "screen", characters);
  const Result utf8 = Exec("iconv", {"-f", "CP437", "-t", "UTF-8", dir / "screen"}, "/");
  std::vector<std::string> lines;
  std::istringstream in(utf8.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return TrimmedLines(lines);
}

SystemTool DosTool(const std::string& name) {
  const std::string exe = name + ".EXE";
  SystemTool tool{exe, QSH_DOS_RUN, Lead(exe), name == "QSH-86"};
  // The runner's options go before the program.
  const auto run = [exe](std::vector<std::string> options, const std::vector<std::string>& args,
                         const std::string& cwd) {
    std::vector<std::string> words = Lead(exe);
    words.insert(words.end() - 1, options.begin(), options.end());
    words.insert(words.end(), args.begin(), args.end());
    return Exec(QSH_DOS_RUN, words, cwd);
  };
  tool.typed_break = [run](const std::vector<std::string>& args, const std::string& cwd,
                           std::chrono::milliseconds delay) {
    return run({"--break-after", Ticks(delay - StartCost())}, args, cwd);
  };
  tool.on_screen = [run](const std::vector<std::string>& args, const std::string& cwd,
                         std::optional<std::chrono::milliseconds> break_after) {
    std::vector<std::string> options = {"--screen"};
    if (break_after) options.insert(options.end(), {"--break-after", Ticks(*break_after)});
    Result r = run(options, args, cwd);
    r.out = ScreenText(r.out);
    return r;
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
      // DOSBox runs the cipher at some 9 MB/s here (the runner's fixed cycles): 8 MiB last
      // about 17 ticks of the DOS clock, the breaks' unit.
      .interrupted_file_size = 8u * 1024 * 1024,
      .in_place_file_size = 4u * 1024 * 1024,
      .null_devices = {"NUL", "nul", "C:\\NUL", "NUL.QSX"},
      .drive_letter = {{"Q:", Drives().path() + "/q"}},
      .links = false,
      .fifos = false,
      .console_blocks = false,
      .can_name = IsDosName,
  };
  return dos_system;
}

}  // namespace qsh::e2e
