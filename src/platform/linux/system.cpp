#include "platform/system.h"

#include <sys/prctl.h>

#include <cstdlib>

#include "platform/linux/linux_os.h"

namespace qsh::platform {

namespace {

// The key is in the argument memory from the first instruction on. The executable's
// pre-initialisation functions run before every other constructor, the C and C++ libraries'
// included, so from here on no core file can hold the key and no process of the same user
// can attach or read the memory; only the dynamic loader's own work comes before.
void UndumpableFirst(int, char**, char**) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kUndumpableFirst)(int, char**, char**) = UndumpableFirst;

}  // namespace

void RunOnSystem(int argc, char** argv, ProgramBody body) {
  // The argument memory goes along, so that the key can be overwritten in it.
  LinuxOs os(argc, argv);
  std::exit(body(os, {argv + 1, argv + argc}));
}

}  // namespace qsh::platform
