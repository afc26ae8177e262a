// FAULT.EXE, for the DOS tests: a processor exception inside a program on the run time, as a
// fault in the tool would raise one. "FAULT 0" divides by zero, "FAULT 13" loads a selector that
// is not there (general protection), "FAULT 6" runs an undefined instruction; all under the
// error trap. FAULT86.EXE is the real-mode one, with QSH-86's profile.
#include "app/profiles.h"
#include "platform/runtime/runtime.h"
#include "platform/system.h"
#include "trap/error_trap.h"

int main(int argc, char** argv) {
  qsh::platform::RunOnSystem(argc, argv, [](qsh::platform::Os& os, std::vector<std::string> args) {
#if defined(QSH_DOS_REAL)
    qsh::platform::Runtime rt(os, qsh::app::kQsh86, std::move(args));
#else
    qsh::platform::Runtime rt(os, qsh::app::kQsh386, std::move(args));
#endif
    qsh::trap::ErrorTrap trap;
    return rt.Execute([&] {
      qsh::trap::InstallErrorTrap(rt, trap);
      rt.WriteLn("Faulting");
      if (rt.ParamStr(1) == "0") {
        // The faulting instructions carry symbols, so that the test knows their addresses.
        asm volatile("xor %%ecx, %%ecx\n\t.globl qsh_fault_div\nqsh_fault_div: divl %%ecx"
                     :
                     : "a"(1), "d"(0)
                     : "ecx", "cc");
      } else if (rt.ParamStr(1) == "6") {
        asm volatile(".globl qsh_fault_ud\nqsh_fault_ud: ud2");
      } else {
        asm volatile("mov $0x7FF8, %%ax\n\t.globl qsh_fault_gp\nqsh_fault_gp: mov %%ax, %%fs"
                     :
                     :
                     : "eax");
      }
      qsh::trap::RemoveErrorTrap(rt, trap);
    });
  });
}
