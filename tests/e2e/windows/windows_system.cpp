// The Windows end-to-end suite's system: the .exe files of the Windows build, run from Linux
// under Wine as a user's scripts would run them, in the prefix whose one server the test run
// keeps (cmake/wine-run).
#include "e2e/windows/windows_system.h"

#include <string>

namespace qsh::e2e {

SystemTool WindowsTool(const std::string& name) {
  return {name + ".exe",
          QSH_WINE_RUN,
          {"--loader", QSH_WINE_LOADER, "--prefix", QSH_WINE_PREFIX,
           std::string(QSH_WINDOWS_TOOLS_DIR) + "/" + name + ".exe"},
          name == "QSH-86"};
}

namespace {

// A name given with '/', as Windows writes it: with backslashes.
std::string Backslashed(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

}  // namespace

std::string DrivePath(const std::string& linux_path) {
  return Backslashed("Z:" + linux_path);
}

const System& ThisSystem() {
  static const System windows_system{
      .os = Os::kWindows,
      .tools = {WindowsTool("QSH-386"), WindowsTool("QSH-86")},
      .local = Backslashed,
      .full = DrivePath,
      .interrupted_file_size = 256u * 1024 * 1024,
      .in_place_file_size = 6u * 1024 * 1024 + 3,
      .null_devices = {"NUL", "nul", DrivePath("/dev/null")},
      .drive_letter = {{"Q:", std::string(QSH_WINE_PREFIX) + "/dosdevices/q:"}},
  };
  return windows_system;
}

}  // namespace qsh::e2e
