// The concrete cipher: Blowfish with this system's key schedule, in CBC mode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "cipher/chained_crypt.h"
#include "cipher/lane_pool.h"
#include "cipher/round_path.h"

namespace qsh::cipher {

class BlowfishCrypt final : public ChainedCrypt {
 public:
  BlowfishCrypt(platform::Console& console, platform::Clock& clock)
      : ChainedCrypt(console, clock) {}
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

  // The first two steps of Build, open to inspection: load P[0 .. Rounds + 1] and the S-boxes
  // from PiTable (S from entry Rounds + 2 on), then XOR the key text cyclically into P[0..17].
  void LoadSubkeys();
  void MixKey(std::string_view key);

  // Clears the subkeys and every copy of them the engine keeps (the boxes a path copies for
  // its decipher lanes: this thread's here, each worker thread's, held from its first chunk on,
  // as the thread ends), and ends the worker threads, so that no trace of the key outlives the
  // object's use. The object enciphers under all-zero subkeys afterwards, until it is built
  // again.
  void Wipe();

  // Runs chained passes of `direction` on `path` in place of the engine's choice (tests and
  // benchmarks); false, and no change, when this processor cannot run it.
  bool ForcePath(Direction direction, RoundPath path);
  // The path chained passes of `direction` take on this object now.
  RoundPath PathOf(Direction direction) const;
  // The engine's choice for `direction` on this object's passes so far.
  const PathChoice& Choice(Direction direction) const;

  // Deciphers every chained pass on `threads` threads, the calling one among them, each taking
  // an equal share of the blocks (tests and benchmarks; 1: on the calling thread alone). 0, the
  // default: the engine's own rule, which takes one thread per processor this process may use,
  // up to 8, for passes large enough to pay, in chunks that the threads take as they come.
  void SetThreads(std::size_t threads) { threads_ = threads; }
  // The threads a chained decipher pass of `blocks` blocks may run on.
  std::size_t ThreadsFor(std::size_t blocks) const;

  std::uint32_t P[113] = {};  // subkeys; 0 to 17 are used
  std::uint32_t S[4][256] = {};

 private:
  RoundPath TakePath(Direction direction, std::size_t blocks, bool& timed);
  void RecordPath(Direction direction, std::uint64_t ticks, std::size_t blocks);

  // Indexed by Direction; unset: the engine's choice.
  std::optional<RoundPath> forced_[2];
  PathChoice choice_[2] = {PathChoice(CandidatePaths(Direction::kEncipher)),
                           PathChoice(CandidatePaths(Direction::kDecipher))};
  std::size_t threads_ = 0;
  std::size_t passes_for_pool_ = 0;
  // The decipher lanes' threads: started at the sixteenth large pass (a file of up to fifteen
  // buffers never starts them), ended by Wipe and the destructor.
  std::unique_ptr<LanePool> pool_;
};

}  // namespace qsh::cipher
