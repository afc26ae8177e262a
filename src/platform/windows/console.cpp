// The console on Windows: UTF-16 to a console whatever its code page, the bytes as the run
// time rendered them to anything else; a write that a break cancels ends in the break.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/break_latch.h"
#include "platform/utf16.h"
#include "platform/windows/native.h"
#include "platform/windows/win32_codes.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

using windows::Cancelled;

namespace {

HANDLE StandardOutput() {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_CHAR) return false;
  // Asked again while a break waits: it may have cancelled the question rather than had it
  // answered (995 on Windows, another code from Wine's console).
  for (int tries = 0; tries < 100; ++tries) {
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) return true;
    if (!Cancelled(::GetLastError()) && !BreakPending()) return false;
  }
  return false;
}

// Writes all n units with write_some, which reports the units it stored.
template <class WriteSome>
IoCode WriteAll(std::size_t n, WriteSome write_some) {
  std::size_t done = 0;
  while (done < n) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 20));
    const bool ok = write_some(done, chunk, put);
    done += put;
    if (ok) {
      if (put == 0) return dos::kWriteError;  // the device takes nothing: never loop on it
      continue;
    }
    const DWORD error = ::GetLastError();
    // A write that the waiting break cancelled: 995 on Windows, 6 from Wine's console.
    if (BreakPending()) return dos::kBreak;
    if (Cancelled(error)) continue;  // cancelled just as the break was taken
    return DosCodeFromWin32(error, IoOp::kConsole);
  }
  return dos::kOk;
}

}  // namespace

ConsoleText WindowsOs::ConsoleForm() {
  // A console shows UTF-16 whatever its code page: the run time's UTF-8 rendering is turned
  // into UTF-16 on the way out.
  return OutputIsConsole() ? ConsoleText::kUtf8 : ConsoleText::kCp437;
}

bool WindowsOs::OutputIsConsole() {
  const HANDLE out = StandardOutput();
  if (out != asked_output_) {
    output_is_console_ = IsConsole(out);
    asked_output_ = out;
  }
  return output_is_console_;
}

IoCode WindowsOs::ConsoleWrite(const std::uint8_t* data, std::size_t n) {
  const HANDLE out = StandardOutput();
  const std::string_view text(reinterpret_cast<const char*>(data), n);
  if (OutputIsConsole()) {
    std::u16string wide;
    Utf16FromUtf8(text, wide);
    return WriteAll(wide.size(), [&](std::size_t done, DWORD chunk, DWORD& put) {
      return ::WriteConsoleW(out, wide.data() + done, chunk, &put, nullptr) != 0;
    });
  }
  // Redirected: the bytes as the run time rendered them (see ConsoleForm).
  return WriteAll(n, [&](std::size_t done, DWORD chunk, DWORD& put) {
    return ::WriteFile(out, data + done, chunk, &put, nullptr) != 0;
  });
}

}  // namespace qsh::platform
