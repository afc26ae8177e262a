/*
 * Lets the constructor of CpuInfo run the whole detection, then reports its fields as lines on the
 * given console.
 */
#include "cpukind/cpukind.h"

#include <string>

#include "cpukind/cpu_info.h"

namespace qsh::cpukind {

void RunCpuKind(Processor& cpu, Console& out) {
  out.WriteLine();
  {
    const CpuInfo info(cpu);
    out.WriteLine("CPU type is: ", info.GetTypeName());
    // In the lower classes detection returns before it fills family, model and tag.
    if (info.GetClass() == kPentiumClass) {
      out.WriteLine();
      out.WriteLine("     Family: ", info.GetFamilyText().View());
      out.WriteLine("      Model: ", std::to_string(info.GetModel()));
      out.WriteLine("    Version: ", std::to_string(info.GetClass()));
      out.WriteLine("        Tag: \"", info.GetVendorTag().View(), "\"");
    }
  }
  out.WriteLine();
}

}  // namespace qsh::cpukind
