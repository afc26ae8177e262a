// The processor detector: which class of x86 processor this is and, from the Pentium class on,
// its family, model and vendor tag.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "cpukind/processor.h"

namespace qsh::cpukind {

// A counted string of at most 12 characters.
struct ShortString {
  std::uint8_t length = 0;
  std::array<char, 12> text{};

  std::string_view View() const { return {text.data(), length}; }
};

inline constexpr std::uint8_t kPentiumClass = 5;

class CpuInfo {
 public:
  // Starts with an empty vendor tag and runs Detect.
  explicit CpuInfo(Processor& cpu);
  virtual ~CpuInfo() = default;
  CpuInfo(const CpuInfo&) = delete;
  CpuInfo& operator=(const CpuInfo&) = delete;

  // Tests the flags register step by step and fills the fields; every probe puts the flags back.
  virtual void Detect();

  std::uint8_t GetClass() const { return CpuClass; }
  // Family, model and tag mean something only in the Pentium class.
  std::uint8_t GetModel() const { return Model; }
  const ShortString& GetVendorTag() const { return VendorTag; }
  std::string_view GetTypeName() const;
  // The class name, or from the Pentium class on "?86" with the first character 48 + Family.
  ShortString GetFamilyText() const;

 private:
  Processor& cpu_;
  std::uint8_t CpuClass = 0;  // index into the name table, 0 to 5
  std::uint8_t Family = 0;    // bits 8 to 11 of the signature
  std::uint8_t Model = 0;     // bits 4 to 7 of the signature
  ShortString VendorTag;
};

}  // namespace qsh::cpukind
