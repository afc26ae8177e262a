// The portable path: the plain C++ rounds, for every processor.
#include "cipher/blowfish_rounds.h"

namespace qsh::cipher::rounds {
namespace {

bool Always() {
  return true;
}

}  // namespace

const PathRounds kPortableRounds = {RoundPath::kPortable, Always,  EncipherPass<Step>,
                                    DecipherPass<Step>,   nullptr, nullptr};

}  // namespace qsh::cipher::rounds
