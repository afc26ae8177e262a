// The process: its life as a LinuxOs, the memory that holds a secret, the argument memory.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>

#include <cstring>

#include "platform/linux/internal.h"
#include "platform/linux/linux_os.h"
#include "platform/linux/test_seams.h"
#include "platform/secure_wipe.h"

namespace qsh::platform {

using namespace linux_detail;

LinuxOs::LinuxOs(int argc, char** argv) : LinuxOs(argc, argv, TempFiles::kUnnamedWherePossible) {}

LinuxOs::LinuxOs(int argc, char** argv, TempFiles temps) : temps_(temps), argc_(argc), argv_(argv) {
  // No core file and no debugger of the same user may see the key: not dumpable, not
  // attachable.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::tzset();
  InstallSignalHandlers();
}

LinuxOs::~LinuxOs() {
  DropWriteBehind();
  RestoreSignalHandlers();
}

void LinuxOs::LockMemory(const void* data, std::size_t n) {
  // Beyond RLIMIT_MEMLOCK, or without the right, the memory simply stays pageable.
  ::mlock(data, n);
}

void LinuxOs::UnlockMemory(const void* data, std::size_t n) {
  ::munlock(data, n);
}

void LinuxOs::ForgetArgument(int position) {
  if (argv_ == nullptr || position < 1 || position >= argc_ || argv_[position] == nullptr) return;
  // In place, so that /proc/PID/cmdline (and ps) read zero bytes where the text was.
  SecureWipe(argv_[position], std::strlen(argv_[position]));
}

}  // namespace qsh::platform
