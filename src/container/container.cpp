#include "container/container.h"

#include <algorithm>
#include <cstring>

#include "container/output_file.h"
#include "platform/code_address.h"
#include "platform/dos_codes.h"
#include "platform/runtime/split_name.h"
#include "platform/secure_wipe.h"

namespace qsh::container {

namespace {

using platform::DecimalText;
using platform::IoCode;
namespace dos = platform::dos;

void OpenInput(Container& c, std::string_view input_name) {
  c.rt.Reset(c.input, input_name);
  HaltIfOpenFailed(c.rt);
}

// A stop of the run's own: message, halt (the files close as the stop unwinds). Its message
// starts on a line of its own, as every stop's does: CR LF first.
[[noreturn]] void Refuse(Container& c, std::string_view message, std::uint16_t code) {
  c.rt.WriteLn("\r\n", message);
  c.rt.Halt(code);
}

// The input held fewer bytes than its size promised when the run took it (it shrank, or it
// is a pseudo-file): nothing made from it may stand as a result.
[[noreturn]] void InputChanged(Container& c, std::string_view input_name, OutputFile* out) {
  if (out != nullptr) out->Discard();
  c.rt.WriteLn();
  c.rt.WriteLn("\r\n", "File ", input_name, " changed while it was read! Aborting...");
  c.rt.Halt(dos::kReadError);
}

// "Pass " i " of " n, then a carriage return alone, so that the next one overwrites it.
void ProgressLine(Container& c, std::int64_t pass, std::int64_t passes) {
  c.rt.Write("Pass ", DecimalText(pass), " of ", DecimalText(passes), "\r");
}

// The padding that enciphering appended is the first bytes of the initialisation vector, so
// the right key deciphers it back to them; with a wrong key (or a damaged end) each byte
// matches by chance only, one time in 256. The padding never spans two chunks: it ends the
// plain file's last block, and a chunk is a whole number of blocks.
struct PaddingCheck {
  std::int64_t at = 0;      // its offset in the body
  std::uint32_t bytes = 0;  // 0: the body has none, and nothing is checked
  const std::uint8_t* iv = nullptr;
  bool matches = true;

  // Looks at the padding if it lies in the chunk just deciphered, which began at offset start.
  void Look(const std::uint8_t* chunk, std::int64_t start) {
    if (bytes == 0 || at < start || at >= start + kChunkBytes) return;
    matches = std::memcmp(chunk + (at - start), iv, bytes) == 0;
  }
};

// The passes of a run: `full` whole chunks, each read, transformed in place and written, then
// a final part where last_read > 0. Each pass ends with its progress line, which counts one
// pass more than the whole chunks for the final part.
struct Passes {
  bool decipher;
  std::int64_t full;
  std::uint32_t last_read = 0;
  std::int16_t last_words = 0;
  std::uint32_t last_write = 0;
  // Enciphering: bytes appended to the final part before its rounds (the padding).
  const std::uint8_t* pad = nullptr;
  std::uint32_t pad_bytes = 0;
  PaddingCheck* check = nullptr;  // deciphering: the padding is looked for in every pass

  std::int64_t Count() const { return full + (last_read > 0 ? 1 : 0); }
  bool Last(std::int64_t i) const { return i == full; }
  std::uint32_t ReadBytes(std::int64_t i) const { return Last(i) ? last_read : kChunkBytes; }
  std::uint32_t WriteBytes(std::int64_t i) const { return Last(i) ? last_write : kChunkBytes; }
};

// Pass i's rounds over b, which holds its input: begun here, ended by EndRounds.
void BeginRounds(Container& c, const Passes& p, std::int64_t i, std::uint8_t* b) {
  std::int16_t words = kChunkWords;
  if (p.Last(i)) {
    // last_read + pad_bytes is the next multiple of 8, so the padding never runs past the
    // buffer.
    if (p.pad_bytes > 0) std::memcpy(b + p.last_read, p.pad, p.pad_bytes);
    words = p.last_words;
  }
  if (p.decipher) {
    c.cipher.BeginDeCrypt(b, words);
  } else {
    c.cipher.BeginEnCrypt(b, words);
  }
}

void EndRounds(Container& c, const Passes& p, std::int64_t i, const std::uint8_t* b) {
  c.cipher.EndPass();
  if (p.check != nullptr) p.check->Look(b, i * kChunkBytes);
}

// Every pass's read is made here, ahead of its turn or in it, so that a failing one is reported
// at the same address either way. True when it read all n bytes; a failure is kept in failure.
QSH_NOINLINE bool ReadPass(Container& c, std::uint8_t* b, std::uint32_t n,
                           platform::Runtime::DeferredFailure& failure) {
  return c.rt.BlockReadAhead(c.input, b, n, failure) == n;
}

// The stop for a pass whose read failed or found the input short: the read's own failure, or
// the changed input.
[[noreturn]] void ReadStops(Container& c, std::string_view input_name, OutputFile& out,
                            const platform::Runtime::DeferredFailure& failure) {
  if (failure.code != 0) c.rt.RaiseDeferred(failure);
  InputChanged(c, input_name, &out);
}

// Reads exactly n bytes of the input, or stops the run.
void ReadExactly(Container& c, std::string_view input_name, OutputFile& out, std::uint8_t* b,
                 std::uint32_t n) {
  platform::Runtime::DeferredFailure failure;
  if (!ReadPass(c, b, n, failure)) ReadStops(c, input_name, out, failure);
}

void WritePass(Container& c, const Passes& p, OutputFile& out, std::int64_t i,
               const std::uint8_t* b) {
  out.Write(b, p.WriteBytes(i));
  ProgressLine(c, i + 1, p.full + 1);
}

// Every pass in turn, in the order that a device as the output must see: read, rounds, write.
void PassesInTurn(Container& c, std::string_view input_name, OutputFile& out, const Passes& p) {
  std::uint8_t* b = Container::buffers[0];
  for (std::int64_t i = 0; i < p.Count(); ++i) {
    ReadExactly(c, input_name, out, b, p.ReadBytes(i));
    BeginRounds(c, p, i, b);
    EndRounds(c, p, i, b);
    WritePass(c, p, out, i, b);
  }
}

// Every pass with the file operations beside the rounds: while the rounds of pass i run (on a
// lane thread, where the engine has one), pass i - 1 is written and pass i + 1 read into the
// other buffer. What the run does and leaves is what PassesInTurn does and leaves: the same
// bytes are written in the same order, and a read that fails ahead of its turn is reported in
// its turn, once the passes before it are written, so that a failing write still comes first.
void PassesBeside(Container& c, std::string_view input_name, OutputFile& out, const Passes& p) {
  const std::int64_t count = p.Count();
  if (count == 0) return;
  ReadExactly(c, input_name, out, Container::buffers[0], p.ReadBytes(0));
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint8_t* b = Container::buffers[i % Container::kBuffers];
    std::uint8_t* other = Container::buffers[(i + 1) % Container::kBuffers];
    BeginRounds(c, p, i, b);
    if (i > 0) WritePass(c, p, out, i - 1, other);
    platform::Runtime::DeferredFailure failure;
    const bool read = i + 1 == count || ReadPass(c, other, p.ReadBytes(i + 1), failure);
    EndRounds(c, p, i, b);
    if (!read) {
      WritePass(c, p, out, i, b);
      ReadStops(c, input_name, out, failure);
    }
  }
  WritePass(c, p, out, count - 1, Container::buffers[(count - 1) % Container::kBuffers]);
}

// Without threads nothing can run beside the reads and writes, and the second buffer goes
// unused.
void RunPasses(Container& c, std::string_view input_name, OutputFile& out, const Passes& p) {
  if (!cipher::BlowfishCrypt::kPassesBeside || out.WrittenThrough()) {
    PassesInTurn(c, input_name, out, p);
  } else {
    PassesBeside(c, input_name, out, p);
  }
}

}  // namespace

alignas(64) std::uint8_t Container::buffers[Container::kBuffers][kChunkBytes];

Container::Container(platform::Runtime& runtime) : rt(runtime), cipher(runtime, runtime) {
  rt.LockSecret(cipher.P, sizeof cipher.P);
  rt.LockSecret(cipher.S, sizeof cipher.S);
  rt.LockSecret(buffers, sizeof buffers);
}

Container::~Container() {
  cipher.Wipe();
  platform::SecureWipe(buffers, sizeof buffers);
  rt.UnlockSecret(buffers, sizeof buffers);
  rt.UnlockSecret(cipher.S, sizeof cipher.S);
  rt.UnlockSecret(cipher.P, sizeof cipher.P);
}

void KeySetup(Container& c, std::string_view key) {
  c.cipher.Init(key);
}

void EncryptRun(Container& c, std::string_view input_name, std::string& output_name) {
  OpenInput(c, input_name);
  const std::int64_t length = c.rt.FileSize(c.input);
  if (length > kMaxPlainLength) {
    Refuse(c, "File too large: a cipher file holds at most 2147483647 bytes. Aborting...",
           dos::kInvalidFile);
  }
  const std::int64_t passes = length / kChunkBytes;
  const auto rest = static_cast<std::uint32_t>(length % kChunkBytes);
  const std::uint32_t pad = PadBytes(length);

  const platform::NameParts parts = platform::SplitName(c.rt.FExpand(input_name), c.rt.profile());
  const FormatRecord format = MakeFormatRecord(parts.ext);
  if (output_name.empty()) output_name = parts.name + ".QSX";

  // Cipher files are made as every other file is; their bytes need no more care.
  OutputFile out(c.rt, output_name, platform::NewFile::kShared);
  out.Create();
  out.Reserve(BodyLength(length) + kTrailerBytes);
  std::uint8_t iv[8];
  c.cipher.GetIV(iv);

  // Bytes that the input gains during the run are not read: the size taken above rules.
  Passes p{.decipher = false, .full = passes};
  if (rest > 0) {
    p.last_read = rest;
    p.last_words = static_cast<std::int16_t>((rest + pad) / 4);
    p.last_write = rest + pad;
    p.pad = iv;
    p.pad_bytes = pad;
  }
  RunPasses(c, input_name, out, p);
  c.rt.WriteLn();

  std::uint8_t encoded_length[4];
  EncodeLength(static_cast<std::int32_t>(length), encoded_length);
  out.Write(iv, 4);
  out.Write(iv + 4, 4);
  out.Write(format.data(), 4);
  out.Write(encoded_length, 4);

  c.rt.Close(c.input);
  out.Finish();
}

namespace {

// The trailer at the input's end, with the input's size. A file too short to hold one reads
// as sixteen zero bytes: format byte 0.
Trailer ReadTrailer(Container& c, std::string_view input_name, std::int64_t& size) {
  std::uint8_t* const b = Container::buffers[0];
  std::memset(b, 0, kTrailerBytes);
  size = c.rt.FileSize(c.input);
  if (size >= kTrailerBytes) {
    c.rt.Seek(c.input, size - kTrailerBytes);
    if (c.rt.BlockRead(c.input, b, kTrailerBytes) != kTrailerBytes) {
      InputChanged(c, input_name, nullptr);  // no output made yet
    }
  }
  return DecodeTrailer(b);
}

// Stops the run, before any output is made, for a trailer that is not this format's or
// that would make the output hold bytes that were never the plain file's; otherwise gives
// the restored extension.
std::string ExtensionFromTrailer(Container& c, const Trailer& trailer, std::int64_t size) {
  if (trailer.format[0] != kFormatVersion) {
    c.rt.Write("Wrong version. File was Encrypted with version ");
    c.rt.WriteLn(VersionName(trailer.format[0]));
    c.rt.Halt(dos::kInvalidFile);
  }
  // The stored length must fit the body that is there; otherwise the output would be padded
  // with bytes that were never in the plain file.
  const std::int64_t length = trailer.plain_length;
  if (length < 0 || size - kTrailerBytes < BodyLength(length)) {
    Refuse(c, "Invalid cipher file: it is shorter than its stored length. Aborting...",
           dos::kInvalidFile);
  }
  // Anyone may have made the file: its bytes must never steer the output elsewhere, even
  // when the user names the output and the saved extension goes unused.
  std::string extension;
  if (!RestoreExtension(trailer.format, extension)) {
    Refuse(c, "Invalid cipher file: its saved extension is no file name. Aborting...",
           dos::kInvalidFile);
  }
  return extension;
}

// Deciphers the body into out and cuts it at the plain length; false when the padding is not
// what the key makes of it. The body is deciphered in (length + 7) / 45056 full passes and a
// final one over what is left of the file: the + 7 counts the padding, of which there is at
// least one byte, so that a plain length one short of a multiple of 8 still gets its final
// pass.
bool DecipherBody(Container& c, std::string_view input_name, OutputFile& out,
                  const Trailer& trailer, std::int64_t size) {
  const std::int64_t length = trailer.plain_length;
  PaddingCheck check{length, PadBytes(length), trailer.iv.data()};
  // In 64 bits: lengths near 2 GiB would overflow the 32-bit sum.
  const std::int64_t passes = (length + 7) / kChunkBytes;
  const std::int64_t rest = (length + 7) % kChunkBytes;
  Passes p{.decipher = true, .full = passes, .check = &check};
  if (rest > 0) {
    // The rest of the body and, where it fits into the buffer, the trailer; two words beyond
    // the padded tail: the trailer's first block, deciphered and cut away.
    p.last_read = static_cast<std::uint32_t>(
        std::min<std::int64_t>(size - passes * kChunkBytes, kChunkBytes));
    p.last_words = static_cast<std::int16_t>(std::min<std::int64_t>(rest / 4 + 2, kChunkWords));
    p.last_write = p.last_read;
  }
  RunPasses(c, input_name, out, p);
  c.rt.WriteLn();
  // Cuts the padding and whatever trailer bytes the last pass wrote; a device got no more
  // than the plain bytes in the first place.
  out.CutAt(length);
  return check.matches;
}

// The stop for a padding that the key does not decipher to. The check cannot tell a wrong key
// from a damaged end of the file, so the message names both.
[[noreturn]] void PaddingDiffers(Container& c, const OutputFile& out, bool kept) {
  c.rt.WriteLn(
      "\r\n", "The key is wrong or the cipher file's end is damaged! File ", out.name(),
      kept ? " was left as it was. Aborting..." : " was written, but is probably unreadable.");
  c.rt.Halt(dos::kInvalidFile);
}

}  // namespace

void DecryptRun(Container& c, std::string_view input_name, std::string& output_name) {
  OpenInput(c, input_name);
  const platform::NameParts parts = platform::SplitName(c.rt.FExpand(input_name), c.rt.profile());
  std::int64_t size = 0;
  const Trailer trailer = ReadTrailer(c, input_name, size);
  std::uint8_t iv[8];
  std::copy(trailer.iv.begin(), trailer.iv.end(), iv);
  c.cipher.SetIV(iv);
  c.cipher.ResetChain();
  const std::string extension = ExtensionFromTrailer(c, trailer, size);

  c.rt.Seek(c.input, 0);
  if (output_name.empty()) output_name = parts.name + extension;
  // Plain text made anew is its owner's alone; a file it replaces keeps its own access.
  OutputFile out(c.rt, output_name, platform::NewFile::kPrivate);
  out.Create();
  out.Limit(trailer.plain_length);
  out.Reserve(trailer.plain_length);
  const bool padding_matches = DecipherBody(c, input_name, out, trailer, size);
  c.rt.Close(c.input);
  // A file that is there already is never given up for a result that is probably garbage; a
  // new file, or a device, takes it whole, so that the bytes of a damaged file stay at hand.
  if (!padding_matches && out.ReplacesFile()) PaddingDiffers(c, out, true);
  out.Finish();
  if (!padding_matches) PaddingDiffers(c, out, false);
}

}  // namespace qsh::container
