// Every path of Detect, through simulated processors, down to the exact bytes the report writes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cpukind/console.h"
#include "cpukind/cpu_info.h"
#include "cpukind/cpukind.h"
#include "simulated_processor.h"

namespace qsh::cpukind {
namespace {

using testing::SimulatedProcessor;
using namespace std::literals;

// Keeps the output in memory in the order written, so that a test can compare the whole report
// with one string, line ends included.
class StringConsole final : public Console {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// cpu comes in by reference so that the caller can look at its faults and CPUID leaves once the
// report is done.
std::string Report(Processor& cpu) {
  StringConsole out;
  RunCpuKind(cpu, out);
  return out.text;
}

TEST(CpuKindSimulated, ProcessorsWithoutCpuidGetOnlyTheTypeLine) {
  struct Case {
    const char* label;
    SimulatedProcessor (*make)();
    std::uint8_t cpu_class;
    std::string_view name;
  };
  // Each row holds a factory, not a processor, because a processor's faults and leaves add up over
  // its life. The last row's processor does have CPUID, yet must be typed 486 without CPUID being
  // run.
  const Case cases[] = {
      {"8086/80186", SimulatedProcessor::I8086, 0, "8088/8086"},
      {"286", SimulatedProcessor::I286, 2, "286"},
      {"386", SimulatedProcessor::I386, 3, "386"},
      {"486", SimulatedProcessor::I486, 4, "486"},
      {"486, ID flag already set", SimulatedProcessor::I486IdAlreadySet, 4, "486"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimulatedProcessor cpu = c.make();
    const CpuInfo info(cpu);
    EXPECT_EQ(info.GetClass(), c.cpu_class);
    EXPECT_EQ(info.GetTypeName(), c.name);
    EXPECT_EQ(info.GetFamilyText().View(), c.name);
    EXPECT_EQ(info.GetVendorTag().length, 0);

    // A second processor, so that the report starts from untouched flags and empty records; the
    // loop below then holds direct detection and the full report to the same rule.
    SimulatedProcessor again = c.make();
    EXPECT_EQ(Report(again), "\r\nCPU type is: "s + std::string(c.name) + "\r\n\r\n");
    for (const SimulatedProcessor* p : {&cpu, &again}) {
      EXPECT_TRUE(p->Faults().empty()) << p->Faults().front();
      EXPECT_TRUE(p->CpuidLeaves().empty());
    }
  }
}

TEST(CpuKindSimulated, PentiumClassReportIsExact) {
  // In 0x000906EA bits 8 to 11 are 6, giving 686, and bits 4 to 7 are 0xE, giving model 14; the 9
  // above them and the stepping A must not show.
  SimulatedProcessor cpu = SimulatedProcessor::WithCpuid("GenuineIntel", 0x000906EA);
  EXPECT_EQ(Report(cpu),
            "\r\n"
            "CPU type is: PentiumClass\r\n"
            "\r\n"
            "     Family: 686\r\n"
            "      Model: 14\r\n"
            "    Version: 5\r\n"
            "        Tag: \"GenuineIntel\"\r\n"
            "\r\n");
  EXPECT_TRUE(cpu.Faults().empty());
  // Leaf 1 follows leaf 0 without a look at the highest leaf.
  EXPECT_EQ(cpu.CpuidLeaves(), (std::vector<std::uint32_t>{0, 1}));
}

TEST(CpuKindSimulated, SimulatedVendorRegistersAreTheKnownOnes) {
  // Pins the simulation to the real register order: "Genu" in EBX, "ineI" in EDX, "ntel" in ECX.
  SimulatedProcessor cpu = SimulatedProcessor::WithCpuid("GenuineIntel", 0);
  // The first character sits in the lowest byte: G, e, n, u are 47, 65, 6E, 75 in hex, so EBX
  // holds 0x756E6547.
  const CpuidRegs r = cpu.Cpuid(0);
  EXPECT_EQ(r.ebx, 0x756E6547u);
  EXPECT_EQ(r.edx, 0x49656E69u);
  EXPECT_EQ(r.ecx, 0x6C65746Eu);
}

TEST(CpuKindSimulated, FamilyModelAndTagComeFromTheirBits) {
  struct Case {
    std::string_view vendor;
    std::uint32_t signature;
    std::uint32_t max_leaf;
    std::string_view family;
    std::string_view model;
  };
  // The family's first character is '0' plus bits 8 to 11, with no wrap at ten: 10 gives ':', the
  // character after '9', and 15 gives '?'. The last row needs the sv suffix, since its tag starts
  // with a zero byte that would end a plain C string.
  const Case cases[] = {
      {"GenuineIntel", 0x00000543, 1, "586", "4"},
      {"GenuineIntel", 0x000306C3, 13, "686", "12"},  // extended model 3 is not shown
      {"AuthenticAMD", 0x00A00F11, 16, "?86", "1"},   // family 15 plus extended family 10
      {"AuthenticAMD", 0x00000480, 1, "486", "8"},    // a late 486 with CPUID is Pentium class
      {"CyrixInstead", 0x00000A00, 1, ":86", "0"},
      {"CentaurHauls", 0x00000BF0, 1, ";86", "15"},
      {"  Shanghai  ", 0x00000C27, 1, "<86", "2"},
      {"HygonGenuine", 0x00000D5F, 1, "=86", "5"},
      {"NexGenDriven", 0xFFFFFE9F, 1, ">86", "9"},  // every other signature bit set
      {"GenuineIntel", 0x00000650, 0, "686", "5"},  // leaf 1 read although leaf 0 says 0
      {"\x00\xB0\xDB\x80zzzz\xFF\x01\r\n"sv, 0x00000500, 1, "586", "0"},  // bytes go out raw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    SimulatedProcessor cpu = SimulatedProcessor::WithCpuid(c.vendor, c.signature, c.max_leaf);
    const std::string expected =
        "\r\nCPU type is: PentiumClass\r\n\r\n     Family: "s + std::string(c.family) +
        "\r\n      Model: " + std::string(c.model) + "\r\n    Version: 5\r\n        Tag: \"" +
        std::string(c.vendor) + "\"\r\n\r\n";
    EXPECT_EQ(Report(cpu), expected);
    EXPECT_TRUE(cpu.Faults().empty());
  }
}

}  // namespace
}  // namespace qsh::cpukind
