// The first processor's entries of /proc/cpuinfo, as the kernel reports them.
#pragma once
#include <fstream>
#include <optional>
#include <string>

namespace qsh::cpukind::testing {

struct ProcCpu {
  std::string vendor_id;
  int family = -1;  // "cpu family": base family plus extended family
  int model = -1;   // "model": extended model and model
};

inline std::optional<ProcCpu> ReadProcCpuinfo() {
  std::ifstream in("/proc/cpuinfo");
  ProcCpu cpu;
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    if (key == "vendor_id") cpu.vendor_id = value;
    if (key == "cpu family") cpu.family = std::stoi(value);
    if (key == "model") cpu.model = std::stoi(value);
  }
  if (cpu.vendor_id.empty() || cpu.family < 0 || cpu.model < 0) return std::nullopt;
  return cpu;
}

}  // namespace qsh::cpukind::testing
