// A test aid, not a tool: the least a program can do that ends the way the tools end after an
// in-place run, so that scripts/break-race can tell what a Ctrl-C at the end does to any
// program under Wine from what it does to ours. Run as the tools are, "ctrl_c_floor M KEY NAME":
// NAME is read, its bytes turned (so that the result differs) into a file beside it, that file
// renamed onto NAME, the closing line "NAME written!" written, and the process ended.
//
// CTRL_C_FLOOR (words, space-separated) picks the variant:
//   handler   a console control handler that only returns TRUE (the default: none)
//   ignore    Ctrl-C ignored (SetConsoleCtrlHandler(NULL, TRUE)) after the closing line
//   remove    the handler removed after the closing line
//   exit      ExitProcess (the default: TerminateProcess of the process itself)
//   return    return from main (the C run time's exit)
//   wait      before the end, the tools' wait for the break threads (up to 2 s)
//   hold      before the end, what the tools do: this thread takes no SIGINT, then the wait
//   linger=N  N microseconds of work between the closing line and the end (default 0), so that
//             the end comes as long after the rename as the tools' does
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/windows/seams.h"

namespace {

BOOL WINAPI OnlyReturnTrue(DWORD) {
  return TRUE;
}

// The number after "word=" among the words; 0 when it is not there.
long Number(const char* words, const char* word) {
  const std::string key = std::string(word) + "=";
  const char* at = std::strstr(words, key.c_str());
  return at == nullptr ? 0 : std::strtol(at + key.size(), nullptr, 10);
}

bool Has(const char* words, const char* word) {
  const std::size_t n = std::strlen(word);
  for (const char* at = words; (at = std::strstr(at, word)) != nullptr; at += n) {
    const bool starts = at == words || at[-1] == ' ';
    const bool ends = at[n] == '\0' || at[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

void Write(HANDLE out, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const char* words = std::getenv("CTRL_C_FLOOR");
  if (words == nullptr) words = "";
  if (argc != 4) return 1;
  if (Has(words, "handler")) ::SetConsoleCtrlHandler(OnlyReturnTrue, TRUE);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  Write(out, "ctrl_c_floor\r\n");

  const std::string name = argv[3];
  const std::string temp = "." + name + ".floor";
  const HANDLE in = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return 2;
  const HANDLE result =
      ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (result == INVALID_HANDLE_VALUE) return 5;
  static char block[65536];
  DWORD got = 0;
  while (::ReadFile(in, block, sizeof block, &got, nullptr) && got != 0) {
    for (DWORD i = 0; i < got; ++i) block[i] = static_cast<char>(block[i] ^ 0x5a);
    DWORD put = 0;
    if (!::WriteFile(result, block, got, &put, nullptr) || put != got) return 29;
  }
  ::FlushFileBuffers(result);
  ::CloseHandle(result);
  ::CloseHandle(in);
  if (!::MoveFileExA(temp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) return 5;
  Write(out, "\r\n" + name + " written!\r\n");

  LARGE_INTEGER frequency, now, until;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&until);
  until.QuadPart += frequency.QuadPart * Number(words, "linger") / 1000000;
  do {
    ::QueryPerformanceCounter(&now);
  } while (now.QuadPart < until.QuadPart);

  if (Has(words, "hold")) qsh::platform::HoldInterruptsOnThisThread();
  if (Has(words, "hold") || Has(words, "wait")) qsh::platform::WaitUntilOnlyThread(2000);
  if (Has(words, "ignore")) ::SetConsoleCtrlHandler(nullptr, TRUE);
  if (Has(words, "remove")) ::SetConsoleCtrlHandler(OnlyReturnTrue, FALSE);
  if (Has(words, "return")) return 0;
  if (Has(words, "exit")) ::ExitProcess(0);
  ::TerminateProcess(::GetCurrentProcess(), 0);
  ::ExitProcess(0);
}
