#include "platform/system.h"

#include <cstdlib>

#include "platform/dos/dos_call.h"
#include "platform/dos/dos_os.h"

namespace qsh::platform {

void RunOnSystem(int argc, char** argv, ProgramBody body) {
  int code = 0;
  {
    DosOs os;
    code = body(os, {argv + 1, argv + argc});
  }  // its temporary files go, whatever way the program ended
  dos_call::qsh_dos_exit(code);
}

}  // namespace qsh::platform
