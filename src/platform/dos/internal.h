// What the files of the DOS system share: names as DOS takes them, and the calls on a name or a
// handle that more than one of them makes.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/dos/dos_call.h"
#include "platform/dos_codes.h"
#include "platform/os.h"

namespace qsh::platform::dos_detail {

using dos_call::Dos;
using dos_call::Regs;

// These calls take their arguments in registers, as a function private to one file does:
// otherwise the 32-bit build would pass them on the stack, in more code.
#define QSH_DOS_REGISTER_ARGS __attribute__((regparm(3)))

// DOS takes names as ASCIIZ strings, at most a path's 128 bytes.
struct AsciiZ {
  QSH_DOS_REGISTER_ARGS explicit AsciiZ(std::string_view name);
  char text[128];
  bool fits;
};

// A name DOS cannot take (too long, a zero byte) names no file.
inline constexpr IoCode kBadName = dos::kPathNotFound;

inline constexpr std::uint16_t kAttrReadOnly = 0x01;
inline constexpr std::uint16_t kAttrHidden = 0x02;
inline constexpr std::uint16_t kAttrDirectory = 0x10;

// The calls (files.cpp).
QSH_DOS_REGISTER_ARGS IoCode Attributes(const AsciiZ& name, std::uint16_t& attributes);
QSH_DOS_REGISTER_ARGS IoCode Open(const AsciiZ& name, std::uint8_t mode, Handle& handle);
// Whether an open handle is a character device (CON, NUL, PRN ...) rather than a file.
QSH_DOS_REGISTER_ARGS bool IsDevice(Handle h);
QSH_DOS_REGISTER_ARGS IoCode CloseHandle(Handle h);
QSH_DOS_REGISTER_ARGS IoCode Delete(const AsciiZ& name);

}  // namespace qsh::platform::dos_detail
