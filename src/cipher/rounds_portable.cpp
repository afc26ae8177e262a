// The portable path: the plain C++ rounds, for every processor.
#include "cipher/blowfish_rounds.h"

namespace qsh::cipher::rounds {
namespace {

bool Always() {
  return true;
}

}  // namespace

const PathRounds kPortableRounds = {.path = RoundPath::kPortable,
                                    .candidate = true,
                                    .supported = Always,
                                    .encipher = EncipherPass<Step>,
                                    .decipher = DecipherPass<Step>,
                                    .load_copy = nullptr,
                                    .copy = nullptr};

}  // namespace qsh::cipher::rounds
