// The concrete cipher: Blowfish with this system's key schedule, in CBC mode.
#pragma once
#include <cstdint>
#include <string_view>

#include "cipher/chained_crypt.h"
#include "platform/secure_wipe.h"

namespace qsh::cipher {

class BlowfishCrypt final : public ChainedCrypt {
 public:
  BlowfishCrypt(platform::Console& console, platform::Clock& clock)
      : ChainedCrypt(console, clock) {}

  // ChainedCrypt::Init (whose key schedule sees Rounds == 0), then Rounds := 16, SetCBC(true).
  bool Init(std::string_view key);

  void Build(std::string_view key) override;
  // Count is in 32-bit words, two per 8-byte block; an odd count rounds up to a whole block and
  // a count of 0 or less does nothing. With chaining in effect the blocks continue the CBC
  // stream held in ChainReg; otherwise each block is transformed alone.
  void EnCrypt(void* data, std::int16_t count) override;
  void DeCrypt(void* data, std::int16_t count) override;
  void Done() override {}

  // The first two steps of Build, open to inspection: load P[0 .. Rounds + 1] and the S-boxes
  // from PiTable (S from entry Rounds + 2 on), then XOR the key text cyclically into P[0..17].
  void LoadSubkeys();
  void MixKey(std::string_view key);

  // Clears the key schedule, with stores the compiler cannot drop.
  void Wipe() {
    platform::SecureWipe(P, sizeof P);
    platform::SecureWipe(S, sizeof S);
  }

  std::uint32_t P[113] = {};  // subkeys; 0 to 17 are used
  std::uint32_t S[4][256] = {};
};

// Makes chained encipherment and the decipher lanes use the portable rounds even where the
// processor offers the faster path, so that tests cover both; off by default.
void UsePortableRoundsOnly(bool portable_only);

}  // namespace qsh::cipher
