#include "platform/code_address.h"

// Provided by the linker: the first byte of the loaded executable image.
extern "C" char __executable_start;

namespace qsh::platform {

std::uint32_t CodeOffset(const void* pc) {
  // The byte before the return address lies inside the call, so addr2line names its line.
  const auto offset = reinterpret_cast<std::uintptr_t>(pc) -
                      reinterpret_cast<std::uintptr_t>(&__executable_start) - 1;
  return static_cast<std::uint32_t>(offset);
}

}  // namespace qsh::platform
