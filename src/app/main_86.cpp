// The 16-bit build of the encryption tool on Linux.
#include "front/front.h"
#include "platform/linux_os.h"

int main(int argc, char** argv) {
  // The argument memory goes along, so that the key can be overwritten in it.
  qsh::platform::LinuxOs os(argc, argv);
  return qsh::front::Main(os, qsh::platform::kQsh86, {argv + 1, argv + argc});
}
