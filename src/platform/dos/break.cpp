// The user break: Ctrl-C and Ctrl-Break, noted by the start-up's int 23h and int 1Bh handlers,
// or left as a key in the BIOS keyboard buffer. DOS sends no request to end.
// The handlers set a flag of their own, not the break latch: the 80386 has no compare-and-swap,
// so the compiler counts no atomic of the real-mode build lock-free. The program has one thread.
#include "platform/code_address.h"
#include "platform/dos/dos_os.h"
#include "platform/dos/internal.h"

namespace qsh::platform {

using namespace dos_detail;

namespace {

// The 18.2 Hz BIOS keyboard buffer, which DOSBox fills with a typed Ctrl-C (scan code 2Eh,
// character 3) and never turns into int 23h: a Ctrl-C at its head is taken out and counts
// as a break, as DOS's own check would take it.
bool TakeCtrlCKey() {
  volatile auto* head = dos_call::Linear<std::uint16_t>(0x41A);
  volatile auto* tail = dos_call::Linear<std::uint16_t>(0x41C);
  volatile auto* start = dos_call::Linear<std::uint16_t>(0x480);
  volatile auto* end = dos_call::Linear<std::uint16_t>(0x482);
  const std::uint16_t at = *head;
  if (at == *tail) return false;
  const std::uint16_t key = *dos_call::Linear<std::uint16_t>(0x400u + at);
  if ((key & 0xFF) != 3) return false;
  std::uint16_t next = static_cast<std::uint16_t>(at + 2);
  if (next >= *end) next = *start;
  *head = next;
  return true;
}

}  // namespace

bool DosOs::TakeBreak(std::uint32_t& interrupted_at) {
  bool taken = TakeCtrlCKey();
  if (dos_call::qsh_dos_break_flag != 0) {
    dos_call::qsh_dos_break_flag = 0;
    taken = true;
  }
  interrupted_at = kOutsideOurCode;
  return taken;
}

int DosOs::TakeEndSignal() {
  return 0;
}
void DosOs::EndBySignal(int) {}

}  // namespace qsh::platform
