// The real processor: the probes take effect, put the flags back, and Detect agrees with CPUID
// read here and with the kernel.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cpuinfo_file.h"
#include "cpukind/cpu_info.h"
#include "cpukind/x86_processor.h"

namespace qsh::cpukind {
namespace {

// TF IF DF IOPL NT AC VIF VIP ID: what the probes may touch and compiled code does not.
constexpr std::uint32_t kSystemFlags = 0x003C7700;
constexpr std::uint32_t kNt = 0x4000;
constexpr std::uint32_t kIopl = 0x3000;
constexpr std::uint32_t kAc = 0x00040000;
constexpr std::uint32_t kId = 0x00200000;

std::uint32_t SystemFlags() {
  std::uintptr_t f;
#if defined(__x86_64__)
  asm volatile("lea -128(%%rsp), %%rsp\n\tpushf\n\tpop %0\n\tlea 128(%%rsp), %%rsp" : "=r"(f));
#else
  asm volatile("pushf\n\tpop %0" : "=r"(f));
#endif
  return static_cast<std::uint32_t>(f) & kSystemFlags;
}

TEST(CpuKindRealProcessor, ProbesTakeEffectAndPutTheFlagsBack) {
  X86Processor cpu;
  const std::uint32_t before = SystemFlags();
  const std::uint16_t f16 = cpu.ReadFlags16();
  const std::uint32_t f32 = cpu.ReadFlags32();

  // In user mode IOPL stays put and bit 15 reads 0, but NT can be set.
  const std::uint16_t set = cpu.ProbeFlags16(f16 | 0xF000);
  EXPECT_EQ(set & kNt, kNt);
  EXPECT_EQ(set & 0x8000, 0);
  EXPECT_EQ(set & kIopl, f16 & kIopl);
  EXPECT_EQ(SystemFlags(), before);

  EXPECT_EQ(cpu.ProbeFlags16(f16 & ~0xF000) & 0xF000, f16 & kIopl);
  EXPECT_EQ(SystemFlags(), before);

  EXPECT_EQ(cpu.ProbeFlags32(f32 ^ kAc), f32 ^ kAc);
  EXPECT_EQ(SystemFlags(), before);  // AC left set would be SIGBUS waiting to happen

  EXPECT_EQ(cpu.ProbeFlags32(f32 | kId), f32 | kId);
  EXPECT_EQ(SystemFlags(), before);
}

TEST(CpuKindRealProcessor, DetectLeavesTheFlagsAsFound) {
  X86Processor cpu;
  const std::uint32_t before = SystemFlags();
  const CpuInfo info(cpu);
  EXPECT_EQ(SystemFlags(), before);
  EXPECT_EQ(info.GetClass(), kPentiumClass);
}

TEST(CpuKindRealProcessor, DetectAgreesWithCpuidAndTheKernel) {
  unsigned a, b, c, d;
  ASSERT_TRUE(__get_cpuid(0, &a, &b, &c, &d));
  char vendor[12];
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
  const unsigned signature = a;

  X86Processor cpu;
  const CpuInfo info(cpu);
  ASSERT_EQ(info.GetClass(), kPentiumClass);
  EXPECT_EQ(info.GetVendorTag().View(), std::string_view(vendor, 12));
  EXPECT_EQ(info.GetModel(), (signature >> 4) & 15);
  EXPECT_EQ(info.GetFamilyText().View(),
            std::string(1, static_cast<char>('0' + ((signature >> 8) & 15))) + "86");

  const auto proc = testing::ReadProcCpuinfo();
  if (!proc) GTEST_SKIP() << "no usable /proc/cpuinfo";
  EXPECT_EQ(info.GetVendorTag().View(), proc->vendor_id);
  EXPECT_EQ(info.GetModel(), proc->model & 15);
  // The kernel adds the extended family, which only exists above base family 15.
  const int base_family = proc->family >= 15 ? 15 : proc->family;
  EXPECT_EQ(info.GetFamilyText().View()[0], '0' + base_family);
}

}  // namespace
}  // namespace qsh::cpukind
