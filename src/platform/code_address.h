// Code addresses for error reports: where a call came from, or where a break interrupted the
// program, as an offset into the executable. The compiler gives a function its caller's
// address; the system's own file (linux/, windows/ or dos/code_address.cpp, in the system's
// library) knows where the executable was loaded and where its code lies.
#pragma once
#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
// The return address of the function it is written in, which must not be inlined.
#define QSH_CALLER_ADDRESS() __builtin_return_address(0)
#define QSH_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#include <intrin.h>
#define QSH_CALLER_ADDRESS() _ReturnAddress()
#define QSH_NOINLINE __declspec(noinline)
#else
#error "no way to take a caller's address with this compiler"
#endif

namespace qsh::platform {

// The offset that stands for an address outside the executable's own code.
inline constexpr std::uint32_t kOutsideOurCode = 0xFFFFFFFFu;

// The offset of pc in the executable where it lies in the executable's own code; otherwise
// kOutsideOurCode. Safe in a signal handler. The system's own.
std::uint32_t OffsetInOurCode(std::uintptr_t pc);

// The code offset of a return address inside this executable: that of the call it returns
// from.
inline std::uint32_t CodeOffset(const void* pc) {
  // The byte before the return address lies inside the call, so addr2line names its line.
  return OffsetInOurCode(reinterpret_cast<std::uintptr_t>(pc) - 1);
}

}  // namespace qsh::platform
