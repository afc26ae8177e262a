#include "cpukind/cpu_info.h"

namespace qsh::cpukind {
namespace {

// Class 1 is never detected: an 80186/80188 passes the 8086 test.
constexpr std::array<std::string_view, 6> kCpuNames = {"8088/8086", "80188", "286",
                                                       "386",       "486",   "PentiumClass"};

constexpr std::uint16_t kHighFlags = 0xF000;   // bits 12 to 15: IOPL, NT, reserved
constexpr std::uint32_t kAcFlag = 0x00040000;  // alignment check, bit 18
constexpr std::uint32_t kIdFlag = 0x00200000;  // CPUID available, bit 21

ShortString FromRegisters(const std::array<std::uint32_t, 3>& regs) {
  ShortString s;
  for (std::size_t i = 0; i < regs.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b) {
      s.text[4 * i + b] = static_cast<char>((regs[i] >> (8 * b)) & 0xFF);
    }
  }
  s.length = 12;
  return s;
}

}  // namespace

CpuInfo::CpuInfo(Processor& cpu) : cpu_(cpu) {
  Detect();
}

void CpuInfo::Detect() {
  // 8086/80186: bits 12 to 15 cannot be cleared.
  const std::uint16_t start = cpu_.ReadFlags16();
  if ((cpu_.ProbeFlags16(static_cast<std::uint16_t>(start & ~kHighFlags)) & kHighFlags) ==
      kHighFlags) {
    CpuClass = 0;
    return;
  }
  // 286 in real mode: bits 12 to 15 cannot be set.
  if ((cpu_.ProbeFlags16(static_cast<std::uint16_t>(start | kHighFlags)) & kHighFlags) == 0) {
    CpuClass = 2;
    return;
  }
  // 386: no AC flag to toggle.
  std::uint32_t copy = cpu_.ReadFlags32();
  if (cpu_.ProbeFlags32(copy ^ kAcFlag) == copy) {
    CpuClass = 3;
    return;
  }
  // 486: the ID flag does not stick. It is set rather than toggled, so a processor whose ID flag
  // is already set lands here too.
  copy = cpu_.ReadFlags32();
  if (cpu_.ProbeFlags32(copy | kIdFlag) == copy) {
    CpuClass = 4;
    return;
  }

  CpuClass = kPentiumClass;
  const CpuidRegs vendor = cpu_.Cpuid(0);
  VendorTag = FromRegisters({vendor.ebx, vendor.edx, vendor.ecx});
  // Leaf 1 is read whatever highest leaf leaf 0 reports.
  const std::uint32_t signature = cpu_.Cpuid(1).eax;
  Family = static_cast<std::uint8_t>((signature >> 8) & 15);
  Model = static_cast<std::uint8_t>((signature >> 4) & 15);
}

std::string_view CpuInfo::GetTypeName() const {
  return kCpuNames[CpuClass];
}

ShortString CpuInfo::GetFamilyText() const {
  ShortString s;
  if (CpuClass < kPentiumClass) {
    const std::string_view name = GetTypeName();
    s.length = static_cast<std::uint8_t>(name.size());
    name.copy(s.text.data(), name.size());
    return s;
  }
  s.text = {static_cast<char>(48 + Family), '8', '6'};
  s.length = 3;
  return s;
}

}  // namespace qsh::cpukind
