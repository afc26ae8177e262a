/*
 * Sets up and restarts CBC chaining for a cipher whose key schedule and block operations come from
 * overrides of Build and EnCrypt.
 */
#include "cipher/chained_crypt.h"

#include <cstring>

namespace qsh::cipher {

bool ChainedCrypt::Init(std::string_view key) {
  SetCBC(true);
  // The key comes first because MakeIV enciphers with it, and ResetChain last because it copies
  // the finished IV.
  Build(key);
  MakeIV();
  ResetChain();
  return true;
}

void ChainedCrypt::MakeIV() {
  HoldCBC(true);
  const platform::Date date = clock_.Today();
  // Low byte first: 2024 (0x07E8) stores 0xE8, then 0x07.
  IV[0] = static_cast<std::uint8_t>(date.year & 0xFFu);
  IV[1] = static_cast<std::uint8_t>(date.year >> 8);
  IV[2] = date.day;
  IV[3] = date.month;
  const platform::TimeOfDay time = clock_.Now();
  IV[4] = time.hour;
  IV[5] = time.hundredths;
  IV[6] = time.minute;
  IV[7] = time.second;
  EnCrypt(IV, 1);
  EnCrypt(IV, 1);
  HoldCBC(false);
}

void ChainedCrypt::ResetChain() {
  std::memcpy(ChainReg, IV, sizeof ChainReg);
}

void ChainedCrypt::SetIV(const std::uint8_t (&v)[8]) {
  std::memcpy(IV, v, sizeof IV);
}

void ChainedCrypt::GetIV(std::uint8_t (&v)[8]) const {
  std::memcpy(v, IV, sizeof IV);
}

void ChainedCrypt::SetCBC(bool on) {
  CBCOn = on;
  CBCActive = on;
}

void ChainedCrypt::HoldCBC(bool hold) {
  CBCActive = hold ? false : CBCOn;
}

}  // namespace qsh::cipher
