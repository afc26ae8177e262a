// The concrete cipher: Blowfish with this system's key schedule, in CBC mode.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "cipher/chained_crypt.h"
#include "cipher/round_path.h"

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

  // Clears the subkeys and every copy of them the engine keeps (the boxes a path copies for
  // its decipher lanes, in this thread), so that no trace of the key outlives the object's use.
  // The object enciphers under all-zero subkeys afterwards, until it is built again.
  void Wipe();

  // Runs chained passes of `direction` on `path` in place of the engine's choice (tests and
  // benchmarks); false, and no change, when this processor cannot run it.
  bool ForcePath(Direction direction, RoundPath path);
  // The path chained passes of `direction` take on this object.
  RoundPath PathOf(Direction direction) const;

  std::uint32_t P[113] = {};  // subkeys; 0 to 17 are used
  std::uint32_t S[4][256] = {};

 private:
  // Indexed by Direction; unset: the engine's choice.
  std::optional<RoundPath> forced_[2];
};

}  // namespace qsh::cipher
