// The Linux end-to-end suite's system: this build's tools, run as they are or through the
// build's emulator (qemu-user for another processor).
#include <string>

#include "e2e/system.h"

namespace qsh::e2e {

const System& ThisSystem() {
  // An emulated tool runs three to six times slower: a quarter of the files do there.
  static const System linux_system{
      .os = Os::kLinux,
      .tools = {LinuxTool("QSH-386"), LinuxTool("QSH-86")},
      .local = [](const std::string& name) { return name; },
      .full = [](const std::string& path) { return path; },
      .interrupted_file_size = (Emulated() ? 64u : 256u) * 1024 * 1024,
      .in_place_file_size = (Emulated() ? 1u : 8u) * 1024 * 1024,
      .null_devices = {"/dev/null"},
      .drive_letter = {},
  };
  return linux_system;
}

}  // namespace qsh::e2e
