// The constant table of pi words behind the Blowfish subkeys.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace qsh::cipher {

inline constexpr std::size_t kPiTableWords = 1251;

// The first 1251 groups of eight hexadecimal digits of pi's fraction (3.243F6A88 85A308D3 ...).
// Each group is held as the key schedule has always read it: stored most significant byte first
// and loaded as a little-endian word, so entry 0 is 0x886A3F24. Generated at build time.
extern const std::array<std::uint32_t, kPiTableWords> PiTable;

}  // namespace qsh::cipher
