// The fixed screens of the encryption tool: the banner and the help screen, code page 437.
#pragma once
#include <array>
#include <string_view>

#include "platform/runtime/console.h"

namespace qsh::front {

inline constexpr std::size_t kScreenWidth = 63;

extern const std::array<std::string_view, 3> kBanner;
extern const std::array<std::string_view, 16> kHelp;

// An empty line, then each banner line after one TAB.
void WriteBanner(platform::Console& console);
// An empty line, then each help line after one TAB.
void WriteHelp(platform::Console& console);

}  // namespace qsh::front
