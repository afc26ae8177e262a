// The 16-bit build of the encryption tool, on the system the build is for.
#include "app/profiles.h"
#include "front/front.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  qsh::platform::RunOnSystem(argc, argv, [](qsh::platform::Os& os, std::vector<std::string> args) {
    return qsh::front::Main(os, qsh::app::kQsh86, std::move(args));
  });
}
