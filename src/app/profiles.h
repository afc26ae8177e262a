// The two builds of the encryption tool, which its main files choose.
#pragma once
#include "platform/runtime/profile.h"

namespace qsh::app {

// The values are positional, so their order must follow Profile's own; two of the four numbers
// exchanged would still compile.
inline constexpr platform::Profile kQsh386{"QSH-386",
                                           false,
                                           255,
                                           255,
                                           255,
                                           255,
                                           platform::BreakOutcome::kRunErrorZero,
                                           platform::AddressForm::kFlat};
// Differs from kQsh386 in every value, the four numbers all being lower. The 16-bit main hands
// this object to front::Main, so the build is chosen by the profile passed in, not by conditional
// compilation here.
inline constexpr platform::Profile kQsh86{"QSH-86",
                                          true,
                                          79,
                                          67,
                                          8,
                                          4,
                                          platform::BreakOutcome::kHalt255,
                                          platform::AddressForm::kSegmentOffset};

}  // namespace qsh::app
