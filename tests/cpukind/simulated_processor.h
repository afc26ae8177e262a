// A processor that answers the flag probes and CPUID the way one x86 generation does, and notes
// any instruction that generation does not have.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cpukind/processor.h"

namespace qsh::cpukind::testing {

class SimulatedProcessor final : public Processor {
 public:
  static SimulatedProcessor I8086();             // also the 80186/80188: bits 12 to 15 stuck at 1
  static SimulatedProcessor I286();              // real mode: bits 12 to 15 stuck at 0
  static SimulatedProcessor I386();              // no AC flag
  static SimulatedProcessor I486();              // AC flag, no ID flag, no CPUID
  static SimulatedProcessor I486IdAlreadySet();  // has CPUID, and its ID flag is set already
  // A processor with CPUID in user mode (IOPL fixed at 0). vendor is the 12 bytes of the tag.
  static SimulatedProcessor WithCpuid(std::string_view vendor, std::uint32_t signature,
                                      std::uint32_t max_leaf = 1);

  std::uint16_t ReadFlags16() override;
  std::uint32_t ReadFlags32() override;
  std::uint16_t ProbeFlags16(std::uint16_t value) override;
  std::uint32_t ProbeFlags32(std::uint32_t value) override;
  CpuidRegs Cpuid(std::uint32_t leaf) override;

  // Instructions used that this processor does not have.
  const std::vector<std::string>& Faults() const { return faults_; }
  const std::vector<std::uint32_t>& CpuidLeaves() const { return leaves_; }

 private:
  SimulatedProcessor(std::uint32_t writable, std::uint32_t fixed, std::uint32_t initial,
                     bool has_eflags, bool has_cpuid);
  std::uint32_t Read() const { return (flags_ & writable_) | (fixed_ & ~writable_); }
  void Need32(const char* what);

  std::uint32_t writable_;  // bits popf changes
  std::uint32_t fixed_;     // what the other bits read as
  std::uint32_t flags_;
  bool has_eflags_;
  bool has_cpuid_;
  CpuidRegs leaf0_;
  std::uint32_t signature_ = 0;
  std::vector<std::string> faults_;
  std::vector<std::uint32_t> leaves_;
};

}  // namespace qsh::cpukind::testing
