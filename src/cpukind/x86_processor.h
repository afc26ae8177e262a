// The processor the program runs on, reached through pushf/popf and CPUID.
#pragma once
#include "cpukind/processor.h"

namespace qsh::cpukind {

class X86Processor final : public Processor {
 public:
  std::uint16_t ReadFlags16() override;
  std::uint32_t ReadFlags32() override;
  std::uint16_t ProbeFlags16(std::uint16_t value) override;
  std::uint32_t ProbeFlags32(std::uint32_t value) override;
  CpuidRegs Cpuid(std::uint32_t leaf) override;
};

}  // namespace qsh::cpukind
