#include "platform/system.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "platform/secure_wipe.h"
#include "platform/utf16.h"
#include "platform/windows/native.h"
#include "platform/windows/windows_os.h"

namespace qsh::platform {

void RunOnSystem(int, char**, ProgramBody body) {
  // The wide command line split by the Windows rules: every name the file system can hold
  // survives, which the C run time's code page arguments would not.
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) {
      const std::u16string_view arg(reinterpret_cast<const char16_t*>(wide[i]));
      args.push_back(Utf8FromUtf16(arg));
      // The key is among them: the split copy is wiped before it is given back.
      SecureWipe(wide[i], arg.size() * sizeof(wchar_t));
    }
    ::LocalFree(wide);
  }
  WindowsOs os;
  const int code = body(os, std::move(args));
  windows::EndProcess(static_cast<std::uint32_t>(code));
}

}  // namespace qsh::platform
