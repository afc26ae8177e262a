// The process: its life as a DosOs, the memory that holds a secret, the command tail.
#include "platform/dos/dos_os.h"
#include "platform/dos/internal.h"

namespace qsh::platform {

namespace dos_call {
void ForgetCommandArgument(int position);
}

using namespace dos_detail;

DosOs::DosOs() {
  Regs r;
  r.eax = 0x2523;
  r.ds = dos_call::qsh_dos_code_segment;
  r.edx = reinterpret_cast<std::uint32_t>(&dos_call::qsh_dos_break_handler);
  Dos(r);
}

DosOs::~DosOs() {
  for (int h = 0; h < kHandles; ++h) {
    if (!opened_[h].empty()) CloseHandle(h);
  }
  for (std::string& temp : temps_) {
    if (!temp.empty()) Delete(AsciiZ(temp));
  }
}

void DosOs::LockMemory(const void*, std::size_t) {}
void DosOs::UnlockMemory(const void*, std::size_t) {}

void DosOs::ForgetArgument(int position) {
  dos_call::ForgetCommandArgument(position);
}

}  // namespace qsh::platform
