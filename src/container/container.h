// The cipher file container: the key set-up and the two runs over whole files.
//
// A run either returns with the output complete and closed, or stops the program itself:
// its own stops write their message and halt with an exit code, every other I/O failure is
// a run-time error of the run time's checking.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "cipher/blowfish_crypt.h"
#include "container/format.h"
#include "platform/runtime/runtime.h"

namespace qsh::container {

// The container's state for one program execution. Construct it zero-filled, once. The key
// schedule and the file buffer are locked in memory while it lives, and wiped when it ends,
// however the program ends: every stop unwinds through its destructor. The output file is the
// run's own (OutputFile).
struct Container {
  explicit Container(platform::Runtime& runtime);
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  platform::Runtime& rt;
  cipher::BlowfishCrypt cipher;
  platform::File input;
  // The buffers of every run: read into, transformed in place, written from; while the rounds
  // run on one, the other's chunk is written and the next one read into it (a build without
  // threads has only the one). Static, so allocated once, zero-filled at the start and never
  // released, and in the DOS programs with the zeroed data rather than on their 64 KiB stack.
  static constexpr int kBuffers = cipher::BlowfishCrypt::kPassesBeside ? 2 : 1;
  alignas(64) static std::uint8_t buffers[kBuffers][kChunkBytes];
};

// Builds the cipher object from the key text (1 to 56 characters). Writes nothing.
void KeySetup(Container& c, std::string_view key);

// Enciphers the file input_name into a cipher file. An empty output_name is replaced by the
// default name, which the caller then sees.
void EncryptRun(Container& c, std::string_view input_name, std::string& output_name);
// Deciphers the cipher file input_name; output_name as for EncryptRun. Where the padding
// does not decipher back to the initialisation vector's bytes (a wrong key or a damaged end),
// it stops with 254: an existing output is left as it was, a new one is written whole.
void DecryptRun(Container& c, std::string_view input_name, std::string& output_name);

}  // namespace qsh::container
