// The generated pi table against the digits of pi and the values the key schedule relies on.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cipher/pi_table.h"

namespace qsh::cipher {
namespace {

// The group of pi digits that entry i stands for: the entry with its bytes reversed.
std::uint32_t Published(std::size_t i) {
  const std::uint32_t v = PiTable[i];
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

TEST(PiTableTest, HoldsTheFirst10008HexDigitsOfPi) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < kPiTableWords; ++i) {
    const std::uint32_t w = Published(i);
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<unsigned char>(w >> shift));
  }
  ASSERT_EQ(bytes.size(), 5004u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string hex;
  for (unsigned char c : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  EXPECT_EQ(hex, "6ac66f82f0912b90b7a863600620ac9913a2659401fba201b8c1c77f910b62be");
}

TEST(PiTableTest, EntriesReadAsTheKeyScheduleReadsThem) {
  struct Case {
    std::size_t index;
    std::uint32_t value;
  };
  for (const Case c :
       {Case{0, 0x886A3F24}, Case{1, 0xD308A385}, Case{2, 0x2E8A1913}, Case{17, 0x1BFB7989},
        Case{18, 0xA60B31D1}, Case{1025, 0x60607520}, Case{1041, 0xE672C33A}}) {
    EXPECT_EQ(PiTable[c.index], c.value) << "entry " << c.index;
  }
  EXPECT_EQ(Published(0), 0x243F6A88u);
  EXPECT_EQ(Published(1042), 0xB83ACB02u);
  EXPECT_EQ(Published(1250), 0x8AC8FCFBu);
}

}  // namespace
}  // namespace qsh::cipher
