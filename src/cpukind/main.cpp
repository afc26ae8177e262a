// CPUKIND: reports the class of x86 processor it runs on. No arguments; exit code 0.
#include <unistd.h>

#include <csignal>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cpukind/console.h"
#include "cpukind/cpukind.h"
#include "cpukind/x86_processor.h"

int main() {
#ifdef SIGPIPE
  // A reader that went away is a failed write (exit code 101), not a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
  // The lines end in CR LF already: the C run time's text mode would make that CR CR LF.
  _setmode(STDOUT_FILENO, _O_BINARY);
#endif
  qsh::cpukind::X86Processor cpu;
  qsh::cpukind::FdConsole out(STDOUT_FILENO);
  qsh::cpukind::RunCpuKind(cpu, out);
  return 0;
}
