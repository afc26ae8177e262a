// The two things the detection needs from a processor: its flags register, in the 16-bit and
// the 32-bit form, and the identification instruction CPUID.
#pragma once
#include <cstdint>

namespace qsh::cpukind {

struct CpuidRegs {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

class Processor {
 public:
  virtual ~Processor() = default;

  virtual std::uint16_t ReadFlags16() = 0;
  virtual std::uint32_t ReadFlags32() = 0;

  // Write value to the flags register, read the register back, then put back the flags it held
  // before the write, and return what was read back. Nothing else runs while the probe value is
  // in force: on Linux a set AC bit (18) turns the next unaligned access into SIGBUS.
  virtual std::uint16_t ProbeFlags16(std::uint16_t value) = 0;
  virtual std::uint32_t ProbeFlags32(std::uint32_t value) = 0;

  // CPUID with EAX = leaf (and ECX = 0).
  virtual CpuidRegs Cpuid(std::uint32_t leaf) = 0;
};

}  // namespace qsh::cpukind
