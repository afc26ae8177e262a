#include "platform/code_address.h"

#include <windows.h>

// Provided by the linker: the image's DOS header, the first byte of the loaded executable.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace qsh::platform {

std::uint32_t CodeOffset(const void* pc) {
  // The byte before the return address lies inside the call, so addr2line names its line;
  // the offset is from the image base, as the linker's map and addr2line count.
  const auto offset =
      reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(&__ImageBase) - 1;
  return static_cast<std::uint32_t>(offset);
}

}  // namespace qsh::platform
