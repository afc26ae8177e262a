#include "platform/system.h"

#include "platform/linux/linux_os.h"

namespace qsh::platform {

int RunOnSystem(int argc, char** argv, ProgramBody body) {
  // The argument memory goes along, so that the key can be overwritten in it.
  LinuxOs os(argc, argv);
  return body(os, {argv + 1, argv + argc});
}

}  // namespace qsh::platform
