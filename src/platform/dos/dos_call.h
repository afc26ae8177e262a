// The start-up's services to the DOS programs (start.asm): DOS and the BIOS called in real
// mode, the program's place in memory, the end of the process.
#pragma once
#include <cstdint>

namespace qsh::platform::dos_call {

// The registers of a real-mode call; ds and es are real-mode segments.
struct Regs {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  std::uint16_t ds = 0, es = 0;
  std::uint16_t flags = 0;
  std::uint16_t unused = 0;
  bool Carry() const { return (flags & 1u) != 0; }
};

// The start-up's entries take their arguments on the stack, whatever the compiler's settings.
#define QSH_DOS_STACK_ARGS __attribute__((regparm(0)))

extern "C" {
QSH_DOS_STACK_ARGS void qsh_dos_call(Regs* regs, int vector);
[[noreturn]] QSH_DOS_STACK_ARGS void qsh_dos_exit(int code);
extern std::uint32_t qsh_dos_image_base;    // the linear address of the program's data offset 0
extern std::uint16_t qsh_dos_code_segment;  // the real-mode segment of the program's code
extern std::uint32_t qsh_dos_memory_top;    // the end of the program's memory, as an offset
extern std::uint16_t qsh_dos_psp_segment;
extern volatile std::uint8_t qsh_dos_break_flag;  // set by int 23h and int 1Bh
void qsh_dos_break_handler();                     // real-mode code at this code offset
}

// The real-mode segment and offset of a byte of the program (all of it lies below 1 MiB).
inline std::uint16_t SegmentOf(const void* p) {
  return static_cast<std::uint16_t>((qsh_dos_image_base + reinterpret_cast<std::uint32_t>(p)) >> 4);
}
inline std::uint16_t OffsetOf(const void* p) {
  return static_cast<std::uint16_t>((qsh_dos_image_base + reinterpret_cast<std::uint32_t>(p)) &
                                    15u);
}
inline void PointAt(Regs& r, const void* p) {
  r.ds = SegmentOf(p);
  r.edx = OffsetOf(p);
}

// A byte of the first megabyte by its linear address (the BIOS data, the PSP).
template <class T>
volatile T* Linear(std::uint32_t address) {
  return reinterpret_cast<volatile T*>(address - qsh_dos_image_base);
}

// int 21h; returns the error code (AX) when the carry comes back set, otherwise 0.
inline std::uint16_t Dos(Regs& r) {
  qsh_dos_call(&r, 0x21);
  return r.Carry() ? static_cast<std::uint16_t>(r.eax) : 0;
}

}  // namespace qsh::platform::dos_call
