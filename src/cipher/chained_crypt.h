// The chaining layer: initialisation vector, CBC chaining register and the chaining flags.
#pragma once
#include <cstdint>
#include <string_view>

#include "cipher/crypt.h"
#include "platform/runtime/clock.h"

namespace qsh::cipher {

class ChainedCrypt : public Crypt {
 public:
  ChainedCrypt(platform::Console& console, platform::Clock& clock)
      : Crypt(console), clock_(clock) {}

  // SetCBC(true), Build(key) through the virtual table, MakeIV, ResetChain.
  bool Init(std::string_view key);
  void Done() override {}

  // Makes a fresh IV from the clock (date first, then time), enciphered twice without chaining.
  void MakeIV();
  // Restarts the chain: ChainReg := IV.
  void ResetChain();
  // Replaces the IV; ChainReg is left alone until ResetChain.
  void SetIV(const std::uint8_t (&v)[8]);
  void GetIV(std::uint8_t (&v)[8]) const;
  void SetCBC(bool on);
  // Suspends chaining while `hold`; releasing it restores what SetCBC selected.
  void HoldCBC(bool hold);
  bool CBCInEffect() const { return CBCActive; }

  // Fields in declaration order of the object layout. Rounds is consulted only by the key
  // schedule, which runs while Init has not yet set it.
  std::uint8_t Rounds = 0;
  std::uint8_t IV[8] = {};
  std::uint8_t ChainReg[8] = {};  // last ciphertext block of the stream so far
  bool CBCOn = false;             // chaining selected
  bool CBCActive = false;         // chaining in effect now

 private:
  platform::Clock& clock_;
};

}  // namespace qsh::cipher
