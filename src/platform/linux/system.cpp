#include "platform/system.h"

#include "platform/linux/linux_os.h"

namespace qsh::platform {

int RunOnSystem(int argc, char** argv, ProgramBody body) {
  LinuxOs os;
  return body(os, {argv + 1, argv + argc});
}

}  // namespace qsh::platform
