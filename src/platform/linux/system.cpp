#include "platform/system.h"

#include <cstdlib>

#include "platform/linux/linux_os.h"

namespace qsh::platform {

void RunOnSystem(int argc, char** argv, ProgramBody body) {
  // The argument memory goes along, so that the key can be overwritten in it.
  LinuxOs os(argc, argv);
  std::exit(body(os, {argv + 1, argv + argc}));
}

}  // namespace qsh::platform
