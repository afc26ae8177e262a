#include "platform/code_address.h"

// Provided by the linker script: the program's code, linked at the image's offset 0, which is
// the flat address that error reports show.
extern "C" char __executable_start;
extern "C" char etext;

namespace qsh::platform {

std::uint32_t OffsetInOurCode(std::uintptr_t pc) {
  const auto start = reinterpret_cast<std::uintptr_t>(&__executable_start);
  const auto end = reinterpret_cast<std::uintptr_t>(&etext);
  return pc >= start && pc < end ? static_cast<std::uint32_t>(pc) : kOutsideOurCode;
}

}  // namespace qsh::platform
