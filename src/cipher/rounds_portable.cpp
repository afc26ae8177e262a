// The portable path: the plain C++ rounds, for every processor.
#include "cipher/blowfish_rounds.h"

namespace qsh::cipher::rounds {
namespace {

bool Always() {
  return true;
}

void EncipherPortable(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p, const Boxes& s,
                      std::uint32_t& l, std::uint32_t& r) {
  EncipherChain<Step>(b, blocks, p, s, l, r);
}

void DecipherPortable(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p, const Boxes& s,
                      std::uint32_t& l, std::uint32_t& r) {
  DecipherChain<Step>(b, blocks, p, s, l, r);
}

}  // namespace

const PathRounds kPortableRounds = {RoundPath::kPortable, Always,  EncipherPortable,
                                    DecipherPortable,     nullptr, nullptr};

}  // namespace qsh::cipher::rounds
