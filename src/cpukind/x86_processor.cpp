#include "cpukind/x86_processor.h"

#include <cstdint>

#if !defined(__x86_64__) && !defined(__i386__)
#error "CPUKIND reads the flags register of an x86 processor"
#endif

namespace qsh::cpukind {
namespace {

using Word = std::uintptr_t;  // the width of pushf/popf in this mode

// The asm blocks push onto the stack. On x86-64 the compiler may keep data in the 128-byte red
// zone below the stack pointer, so they step over it first (lea leaves the flags alone).
// clang-format off
#if defined(__x86_64__)
#define QSH_ENTER "lea -128(%%rsp), %%rsp\n\t"
#define QSH_LEAVE "lea 128(%%rsp), %%rsp\n\t"
#else
#define QSH_ENTER ""
#define QSH_LEAVE ""
#endif
// clang-format on

Word ReadFlags() {
  Word flags;
  asm volatile(QSH_ENTER
               "pushf\n\t"
               "pop %0\n\t" QSH_LEAVE
               : "=r"(flags)
               :
               : "memory");
  return flags;
}

// One asm block from the write to the restore, so no compiled code runs with the probe value in
// the flags. The bits outside `mask` keep their current value, as a narrower popf leaves them.
Word Probe(Word mask, Word value) {
  Word saved;
  Word work;
  Word read_back;
  asm volatile(QSH_ENTER
               "pushf\n\t"
               "pop %0\n\t"  // saved = flags
               "mov %0, %1\n\t"
               "and %3, %1\n\t"
               "or %4, %1\n\t"
               "push %1\n\t"
               "popf\n\t"  // flags = (saved & ~mask) | (value & mask)
               "pushf\n\t"
               "pop %2\n\t"  // read_back = flags
               "push %0\n\t"
               "popf\n\t" QSH_LEAVE  // flags = saved
               : "=&r"(saved), "=&r"(work), "=&r"(read_back)
               : "r"(~mask), "r"(value & mask)
               : "cc", "memory");
  return read_back;
}

}  // namespace

std::uint16_t X86Processor::ReadFlags16() {
  return static_cast<std::uint16_t>(ReadFlags());
}

std::uint32_t X86Processor::ReadFlags32() {
  return static_cast<std::uint32_t>(ReadFlags());
}

std::uint16_t X86Processor::ProbeFlags16(std::uint16_t value) {
  return static_cast<std::uint16_t>(Probe(0xFFFF, value));
}

std::uint32_t X86Processor::ProbeFlags32(std::uint32_t value) {
  return static_cast<std::uint32_t>(Probe(0xFFFFFFFF, value));
}

CpuidRegs X86Processor::Cpuid(std::uint32_t leaf) {
  CpuidRegs r;
  asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(0));
  return r;
}

}  // namespace qsh::cpukind
