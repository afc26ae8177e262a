// CPUKIND: reports the class of x86 processor it runs on. No arguments; exit code 0.
#include <unistd.h>

#include <csignal>

#include "cpukind/console.h"
#include "cpukind/cpukind.h"
#include "cpukind/x86_processor.h"

int main() {
  // A reader that went away is a failed write (exit code 101), not a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  qsh::cpukind::X86Processor cpu;
  qsh::cpukind::FdConsole out(STDOUT_FILENO);
  qsh::cpukind::RunCpuKind(cpu, out);
  return 0;
}
