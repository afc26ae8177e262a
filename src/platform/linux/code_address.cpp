#include "platform/code_address.h"

// Provided by the linker: the first byte of the loaded executable image and the end of its
// code.
extern "C" char __executable_start;
extern "C" char etext;

namespace qsh::platform {

std::uint32_t OffsetInOurCode(std::uintptr_t pc) {
  const auto start = reinterpret_cast<std::uintptr_t>(&__executable_start);
  const auto end = reinterpret_cast<std::uintptr_t>(&etext);
  return pc >= start && pc < end ? static_cast<std::uint32_t>(pc - start) : kOutsideOurCode;
}

}  // namespace qsh::platform
