// Loaded into DOSBox by the DOS runner (tests/dos/dos-run): DOSBox 0.74 spends 0.6 s of each
// start drawing its logo, in a loop that waits on the host's clock before DOS starts. The
// logo's surface, the only one of 640 by 400 in 32 bits, is refused here, and DOSBox starts
// without it; nothing the DOS programs see changes.
#include <dlfcn.h>

#include <cstdint>

struct SDL_Surface;

extern "C" SDL_Surface* SDL_CreateRGBSurface(std::uint32_t flags, int width, int height, int depth,
                                             std::uint32_t red, std::uint32_t green,
                                             std::uint32_t blue, std::uint32_t alpha) {
  using Create = SDL_Surface* (*)(std::uint32_t, int, int, int, std::uint32_t, std::uint32_t,
                                  std::uint32_t, std::uint32_t);
  if (width == 640 && height == 400 && depth == 32) return nullptr;
  static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "SDL_CreateRGBSurface"));
  return create(flags, width, height, depth, red, green, blue, alpha);
}
