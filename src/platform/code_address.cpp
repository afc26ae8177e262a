#include "platform/code_address.h"

namespace qsh::platform {

std::uint32_t CodeOffset(const void* pc) {
  // The byte before the return address lies inside the call, so addr2line names its line.
  return OffsetInOurCode(reinterpret_cast<std::uintptr_t>(pc) - 1);
}

}  // namespace qsh::platform
