// The concrete cipher: Blowfish with this system's key schedule, in CBC mode.
#pragma once
#include <cstdint>
#include <string_view>

#include "cipher/chained_crypt.h"
#include "cipher/chained_passes.h"

namespace qsh::cipher {

class BlowfishCrypt final : public ChainedCrypt {
 public:
  BlowfishCrypt(platform::Console& console, platform::Clock& clock)
      : ChainedCrypt(console, clock) {}
  // Wipes, as Wipe does: no owner has to remember to.
  ~BlowfishCrypt() override;

  // ChainedCrypt::Init (whose key schedule sees Rounds == 0), then Rounds := 16, SetCBC(true).
  bool Init(std::string_view key);

  void Build(std::string_view key) override;
  // Count is in 32-bit words, two per 8-byte block; an odd count rounds up to a whole block and
  // a count of 0 or less does nothing. With chaining in effect the blocks continue the CBC
  // stream held in ChainReg; otherwise each block is transformed alone.
  void EnCrypt(void* data, std::int16_t count) override;
  void DeCrypt(void* data, std::int16_t count) override;
  void Done() override {}
  // EnCrypt and DeCrypt in two halves, so that the caller can read and write files while the
  // rounds run on a lane thread: Begin starts the pass (or makes it whole, where no thread takes
  // it), EndPass returns once it is done. In between the caller touches neither the data nor
  // ChainReg and begins no other pass; Wipe and the destructor end an open pass first.
  // Whether a pass can run on another thread at all: not in a build without threads.
  static constexpr bool kPassesBeside = QSH_LANE_THREADS != 0;
  void BeginEnCrypt(void* data, std::int16_t count);
  void BeginDeCrypt(void* data, std::int16_t count);
  void EndPass();

  // The first two steps of Build, open to inspection: load P[0 .. Rounds + 1] and the S-boxes
  // from PiTable (S from entry Rounds + 2 on), then XOR the key text cyclically into P[0..17].
  void LoadSubkeys();
  void MixKey(std::string_view key);

  // Clears the subkeys and every copy of them (ChainedPasses::Wipe, which ends the lane
  // threads), so that no trace of the key outlives the object's use; the destructor does the
  // same. The object enciphers under all-zero subkeys afterwards, until it is built again.
  void Wipe();

  // The chained passes: their paths and threads, and the threads' contract.
  ChainedPasses& Passes() { return passes_; }
  const ChainedPasses& Passes() const { return passes_; }

  std::uint32_t P[113] = {};  // subkeys; 0 to 17 are used
  std::uint32_t S[4][256] = {};

 private:
  ChainedPasses passes_{P, S};
};

}  // namespace qsh::cipher
