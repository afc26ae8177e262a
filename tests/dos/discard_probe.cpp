// DISCARD.EXE, for the DOS tests: the system's Discard where the name no longer names the file
// written (here a name that was never made, as when DOS refuses the removal). The file must be
// left empty: a run's bytes never outlive a discard.
#include <cstring>

#include "platform/system.h"

int main(int argc, char** argv) {
  qsh::platform::RunOnSystem(argc, argv, [](qsh::platform::Os& os, std::vector<std::string>) {
    qsh::platform::Handle h = qsh::platform::kNoHandle;
    if (os.Create("KEPT.TMP", qsh::platform::NewFile::kPrivate, h) != 0) return 1;
    char block[512];
    std::memset(block, 'P', sizeof block);
    for (int i = 0; i < 8; ++i) {
      std::uint32_t put = 0;
      if (os.Write(h, block, sizeof block, put) != 0 || put != sizeof block) return 2;
    }
    os.Discard(h, "NEVER.TMP");
    return 0;
  });
}
