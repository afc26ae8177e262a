// The main sequence of CPUKIND: detect the processor and write what was found.
#pragma once
#include "cpukind/console.h"
#include "cpukind/processor.h"

namespace qsh::cpukind {

// Writes the whole report for cpu to out. The program's exit code is 0 whatever it finds.
void RunCpuKind(Processor& cpu, Console& out);

}  // namespace qsh::cpukind
