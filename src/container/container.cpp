#include "container/container.h"

#include <algorithm>
#include <cstring>

#include "platform/names.h"
#include "platform/secure_wipe.h"

namespace qsh::container {

namespace {

using platform::Dec;
using platform::IoCode;

// The one buffer of every run: read into, transformed in place, written from.
alignas(64) std::uint8_t g_buffer[kChunkBytes];

// The output file of a run. When the output name is the input file itself, under any
// name, the result goes to a temporary file beside it that only its owner can read and that
// replaces the name only once the run has finished; on every other way out the temporary
// file is removed (or, having no name, vanishes) and the input stays as it was.
//
// The destructor is the clean-up of every stop: halts and run-time errors unwind through it.
class OutputFile {
 public:
  OutputFile(Container& c, const std::string& name, platform::NewFile access)
      : c_(c), name_(name), access_(access) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (!in_place_) return;
    c_.rt.CloseQuietly(c_.output);
    if (!temp_.empty()) c_.rt.EraseQuietly(temp_);
  }

  void Create() {
    if (c_.rt.SameFile(c_.input, name_)) {
      std::string temp;
      c_.rt.RewriteTemp(c_.output, name_, temp);
      if (c_.output.IsOpen()) {
        in_place_ = true;
        temp_ = std::move(temp);
      }
    } else {
      c_.rt.Rewrite(c_.output, name_, access_);
      made_ = c_.output.IsOpen();
    }
    if (const IoCode code = OpenCheck(c_); code != 0) {
      c_.rt.CloseQuietly(c_.input);
      c_.rt.Halt(code);
    }
  }

  // Removes what the run made: a result that would hold bytes which were never the input's.
  // Only the very file the run created goes, never a device or what a link points to.
  void Discard() {
    if (made_) c_.rt.DiscardQuietly(c_.output, name_);
    c_.rt.CloseQuietly(c_.output);
    made_ = false;
  }

  void Finish() {
    if (!in_place_) {
      c_.rt.Close(c_.output);
      return;
    }
    c_.rt.Replace(c_.output, temp_, name_);
    in_place_ = false;
  }

 private:
  Container& c_;
  const std::string& name_;
  const platform::NewFile access_;
  bool in_place_ = false;  // writing to a temporary file that will replace name_
  bool made_ = false;      // name_ was created or emptied by this run
  std::string temp_;       // empty for a temporary file without a name
};

void OpenInput(Container& c, std::string_view input_name) {
  c.rt.Reset(c.input, input_name);
  if (const IoCode code = OpenCheck(c); code != 0) c.rt.Halt(code);
}

// A stop of the run's own: message, both files closed, halt.
[[noreturn]] void Refuse(Container& c, std::string_view message, std::uint16_t code) {
  c.rt.WriteLn("\r\n", message);
  c.rt.CloseQuietly(c.input);
  c.rt.CloseQuietly(c.output);
  c.rt.Halt(code);
}

constexpr std::uint16_t kInvalidFile = 254;
constexpr std::uint16_t kReadError = 100;

// The input held fewer bytes than its size promised when the run took it (it shrank, or it
// is a pseudo-file): nothing made from it may stand as a result.
[[noreturn]] void InputChanged(Container& c, std::string_view input_name, OutputFile* out) {
  if (out != nullptr) out->Discard();
  c.rt.CloseQuietly(c.input);
  c.rt.WriteLn();
  c.rt.WriteLn("\r\n", "File ", input_name, " changed while it was read! Aborting...");
  c.rt.Halt(kReadError);
}

// Reads exactly n bytes of the input, or stops the run.
void ReadExactly(Container& c, std::string_view input_name, OutputFile& out, std::uint32_t n) {
  if (c.rt.BlockRead(c.input, g_buffer, n) != n) InputChanged(c, input_name, &out);
}

void WriteChecked(Container& c, const void* data, std::uint32_t n) {
  WriteCheck(c, c.rt.BlockWrite(c.output, data, n), n);
}

// Passes 1 to passes: a whole chunk read, transformed in place, written; then the progress
// line, which counts one pass more for the final part.
void FullPasses(Container& c, std::string_view input_name, OutputFile& out, std::int64_t passes,
                void (cipher::BlowfishCrypt::*transform)(void*, std::int16_t)) {
  for (std::int64_t pass = 1; pass <= passes; ++pass) {
    ReadExactly(c, input_name, out, kChunkBytes);
    (c.cipher.*transform)(g_buffer, kChunkWords);
    WriteChecked(c, g_buffer, kChunkBytes);
    ProgressLine(c, pass, passes + 1);
  }
}

}  // namespace

Container::Container(platform::Runtime& runtime) : rt(runtime), cipher(runtime, runtime) {
  rt.LockSecret(cipher.P, sizeof cipher.P);
  rt.LockSecret(cipher.S, sizeof cipher.S);
  rt.LockSecret(g_buffer, sizeof g_buffer);
}

Container::~Container() {
  cipher.Wipe();
  platform::SecureWipe(g_buffer, sizeof g_buffer);
  rt.UnlockSecret(g_buffer, sizeof g_buffer);
  rt.UnlockSecret(cipher.S, sizeof cipher.S);
  rt.UnlockSecret(cipher.P, sizeof cipher.P);
}

void KeySetup(Container& c, std::string_view key) {
  c.cipher.Init(key);
}

IoCode OpenCheck(Container& c) {
  const IoCode code = c.rt.IoResult();
  if (code != 0) c.rt.WriteLn("\r\n", "Please correct the problem and try again...");
  return code;
}

void WriteCheck(Container& c, std::uint32_t written, std::uint32_t requested) {
  // A short count means the device would store nothing more: BlockWrite continues partial
  // writes for as long as they make progress.
  if (written != 0 && written >= requested) return;
  c.rt.WriteLn();
  c.rt.WriteLn("\r\n", "Unable to write Disk: Check for Disk Full...");
  c.rt.CloseQuietly(c.input);
  c.rt.CloseQuietly(c.output);
  c.rt.Halt(101);
}

void ProgressLine(Container& c, std::int64_t pass, std::int64_t passes) {
  c.rt.Write("Pass ", Dec(pass), " of ", Dec(passes), "\r");
}

void EncryptRun(Container& c, std::string_view input_name, std::string& output_name) {
  OpenInput(c, input_name);
  const std::int64_t length = c.rt.FileSize(c.input);
  if (length > kMaxPlainLength) {
    Refuse(c, "File too large: a cipher file holds at most 2147483647 bytes. Aborting...",
           kInvalidFile);
  }
  const std::int64_t passes = length / kChunkBytes;
  const auto rest = static_cast<std::uint32_t>(length % kChunkBytes);
  const std::uint32_t pad = PadBytes(length);

  const platform::NameParts parts = platform::SplitName(c.rt.FExpand(input_name), c.rt.profile());
  const FormatRecord format = MakeFormatRecord(parts.ext);
  if (output_name.empty()) output_name = parts.name + ".QSX";

  // Cipher files are made as every other file is; their bytes need no more care.
  OutputFile out(c, output_name, platform::NewFile::kShared);
  out.Create();
  c.rt.Reserve(c.output, BodyLength(length) + kTrailerBytes);
  std::uint8_t iv[8];
  c.cipher.GetIV(iv);

  // Bytes that the input gains during the run are not read: the size taken above rules.
  FullPasses(c, input_name, out, passes, &cipher::BlowfishCrypt::EnCrypt);
  if (rest > 0) {
    ReadExactly(c, input_name, out, rest);
    // rest + pad is the next multiple of 8, so the padding never runs past the buffer.
    std::memcpy(g_buffer + rest, iv, pad);
    c.cipher.EnCrypt(g_buffer, static_cast<std::int16_t>((rest + pad) / 4));
    WriteChecked(c, g_buffer, rest + pad);
    ProgressLine(c, passes + 1, passes + 1);
  }
  c.rt.WriteLn();

  std::uint8_t encoded_length[4];
  EncodeLength(static_cast<std::int32_t>(length), encoded_length);
  WriteChecked(c, iv, 4);
  WriteChecked(c, iv + 4, 4);
  WriteChecked(c, format.data(), 4);
  WriteChecked(c, encoded_length, 4);

  c.rt.Close(c.input);
  out.Finish();
}

void DecryptRun(Container& c, std::string_view input_name, std::string& output_name) {
  OpenInput(c, input_name);
  const platform::NameParts parts = platform::SplitName(c.rt.FExpand(input_name), c.rt.profile());

  // A file too short to hold a trailer reads as sixteen zero bytes: format byte 0.
  std::memset(g_buffer, 0, kTrailerBytes);
  const std::int64_t size = c.rt.FileSize(c.input);
  if (size >= kTrailerBytes) {
    c.rt.Seek(c.input, size - kTrailerBytes);
    if (c.rt.BlockRead(c.input, g_buffer, kTrailerBytes) != kTrailerBytes) {
      InputChanged(c, input_name, nullptr);  // no output made yet
    }
  }
  const Trailer trailer = DecodeTrailer(g_buffer);
  // In 64 bits: lengths near 2 GiB would overflow the 32-bit sum.
  const std::int64_t length = trailer.plain_length;
  const std::int64_t passes = (length + 7) / kChunkBytes;
  const std::int64_t rest = (length + 7) % kChunkBytes;

  std::uint8_t iv[8];
  std::copy(trailer.iv.begin(), trailer.iv.end(), iv);
  c.cipher.SetIV(iv);
  c.cipher.ResetChain();

  if (trailer.format[0] != kFormatVersion) {
    c.rt.Write("Wrong version. File was Encrypted with version ");
    c.rt.WriteLn(VersionName(trailer.format[0]));
    c.rt.CloseQuietly(c.input);
    c.rt.Halt(kInvalidFile);
  }
  // The stored length must fit the body that is there; otherwise the output would be padded
  // with bytes that were never in the plain file.
  if (length < 0 || size - kTrailerBytes < BodyLength(length)) {
    Refuse(c, "Invalid cipher file: it is shorter than its stored length. Aborting...",
           kInvalidFile);
  }

  // Anyone may have made the file: its bytes must never steer the output elsewhere, even
  // when the user names the output and the saved extension goes unused.
  std::string extension;
  if (!RestoreExtension(trailer.format, extension)) {
    Refuse(c, "Invalid cipher file: its saved extension is no file name. Aborting...",
           kInvalidFile);
  }

  c.rt.Seek(c.input, 0);
  if (output_name.empty()) output_name = parts.name + extension;

  // Plain text made anew is its owner's alone; a file it replaces keeps its own mode.
  OutputFile out(c, output_name, platform::NewFile::kPrivate);
  out.Create();
  c.rt.Reserve(c.output, length);

  FullPasses(c, input_name, out, passes, &cipher::BlowfishCrypt::DeCrypt);
  if (rest > 0) {
    // The rest of the body and, where it fits into the buffer, the trailer.
    const auto got = static_cast<std::uint32_t>(
        std::min<std::int64_t>(size - passes * kChunkBytes, kChunkBytes));
    ReadExactly(c, input_name, out, got);
    const auto words = static_cast<std::int16_t>(std::min<std::int64_t>(rest / 4 + 2, kChunkWords));
    c.cipher.DeCrypt(g_buffer, words);
    WriteChecked(c, g_buffer, got);
    ProgressLine(c, passes + 1, passes + 1);
  }
  c.rt.WriteLn();

  // Cuts the padding and whatever trailer bytes the last pass wrote.
  c.rt.Seek(c.output, length);
  c.rt.Truncate(c.output);
  c.rt.Close(c.input);
  out.Finish();
}

}  // namespace qsh::container
