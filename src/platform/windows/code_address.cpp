#include "platform/code_address.h"

#include <windows.h>

// Provided by the linker: the image's DOS header, the first byte of the loaded executable.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace qsh::platform {

// From the image base, as the linker's map and addr2line count, where pc lies in one of the
// image's code sections.
std::uint32_t OffsetInOurCode(std::uintptr_t pc) {
  const auto base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_CNT_CODE) == 0) continue;
    const std::uintptr_t start = base + section->VirtualAddress;
    if (pc >= start && pc < start + section->Misc.VirtualSize) {
      return static_cast<std::uint32_t>(pc - base);
    }
  }
  return kOutsideOurCode;
}

}  // namespace qsh::platform
