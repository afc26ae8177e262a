/*
 * Models the flags register as writable bits plus fixed ones, so that probing it tells x86
 * generations apart. The factories choose these masks and the CPUID answers; flag reads and probes
 * go through Read, which applies the masks to flags_, and a probe restores flags_ before
 * returning. Use of an instruction the processor lacks is recorded, not stopped, so a test must
 * ask for the faults afterwards.
 */
#include "simulated_processor.h"

#include <gtest/gtest.h>

namespace qsh::cpukind::testing {
namespace {

constexpr std::uint32_t kArithmetic = 0x0FD5;  // CF PF AF ZF SF TF IF DF OF
constexpr std::uint32_t kIopl = 0x3000;
constexpr std::uint32_t kNt = 0x4000;
constexpr std::uint32_t kAc = 0x00040000;
constexpr std::uint32_t kId = 0x00200000;
constexpr std::uint32_t kBit1 = 0x0002;   // always reads 1
constexpr std::uint32_t kStart = 0x0202;  // IF and bit 1, as a program starts

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
// ones; four must hold at least four bytes.
std::uint32_t Le32(std::string_view four) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(four[i])) << (8 * i);
  }
  return v;
}

}  // namespace

SimulatedProcessor::SimulatedProcessor(std::uint32_t writable, std::uint32_t fixed,
                                       std::uint32_t initial, bool has_eflags, bool has_cpuid)
    : writable_(writable),
      fixed_(fixed),
      flags_(initial),
      has_eflags_(has_eflags),
      has_cpuid_(has_cpuid) {}

SimulatedProcessor SimulatedProcessor::I8086() {
  return {kArithmetic, 0xF000 | kBit1, kStart, false, false};
}

SimulatedProcessor SimulatedProcessor::I286() {
  return {kArithmetic, kBit1, kStart, false, false};
}

SimulatedProcessor SimulatedProcessor::I386() {
  return {kArithmetic | kIopl | kNt, kBit1, kStart, true, false};
}

SimulatedProcessor SimulatedProcessor::I486() {
  return {kArithmetic | kIopl | kNt | kAc, kBit1, kStart, true, false};
}

SimulatedProcessor SimulatedProcessor::I486IdAlreadySet() {
  // has_cpuid is true here, so a CPUID call leaves no fault and shows up in CpuidLeaves alone.
  SimulatedProcessor p{kArithmetic | kIopl | kNt | kAc | kId, kBit1, kStart | kId, true, true};
  p.leaf0_ = {1, Le32("Genu"), Le32("ntel"), Le32("ineI")};
  p.signature_ = 0x0480;
  return p;
}

SimulatedProcessor SimulatedProcessor::WithCpuid(std::string_view vendor, std::uint32_t signature,
                                                 std::uint32_t max_leaf) {
  EXPECT_EQ(vendor.size(), 12u);
  // With kIopl left out, a 16-bit probe of 0xF202 reads back 0x4202: NT sticks, IOPL and bit 15 do
  // not.
  SimulatedProcessor p{kArithmetic | kNt | kAc | kId, kBit1, kStart, true, true};
  // The registers are listed as EAX, EBX, ECX, EDX, while the tag runs EBX, EDX, ECX, hence the
  // last four bytes before the middle four.
  p.leaf0_ = {max_leaf, Le32(vendor.substr(0, 4)), Le32(vendor.substr(8, 4)),
              Le32(vendor.substr(4, 4))};
  p.signature_ = signature;
  return p;
}

void SimulatedProcessor::Need32(const char* what) {
  if (!has_eflags_) faults_.push_back(std::string(what) + " on a 16-bit processor");
}

std::uint16_t SimulatedProcessor::ReadFlags16() {
  return static_cast<std::uint16_t>(Read());
}

std::uint32_t SimulatedProcessor::ReadFlags32() {
  Need32("32-bit flags read");
  return Read();
}

std::uint16_t SimulatedProcessor::ProbeFlags16(std::uint16_t value) {
  const std::uint32_t saved = flags_;
  flags_ = (flags_ & 0xFFFF0000) | value;
  const auto read_back = static_cast<std::uint16_t>(Read());
  flags_ = saved;
  return read_back;
}

std::uint32_t SimulatedProcessor::ProbeFlags32(std::uint32_t value) {
  Need32("32-bit flags write");
  const std::uint32_t saved = flags_;
  flags_ = value;
  const std::uint32_t read_back = Read();
  flags_ = saved;
  return read_back;
}

CpuidRegs SimulatedProcessor::Cpuid(std::uint32_t leaf) {
  // Noted before the check, so a faulting call is listed too. The highest leaf is not enforced:
  // leaf 1 answers even when leaf 0 reports 0.
  leaves_.push_back(leaf);
  if (!has_cpuid_) {
    faults_.push_back("CPUID on a processor without it");
    return {};
  }
  if (leaf == 0) return leaf0_;
  if (leaf == 1) return {signature_, 0, 0, 0};
  return {};
}

}  // namespace qsh::cpukind::testing
