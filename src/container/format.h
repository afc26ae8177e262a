// The cipher file layout: the enciphered body, then a 16-byte trailer
//   0..7   initialisation vector (raw)      8  format byte (15)
//   9..11  saved extension, blank-filled   12..15  plain length, signed 32-bit little-endian
// The body is the plain file padded with initialisation-vector bytes to a whole block,
// unless its length is a non-zero multiple of the chunk size.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qsh::container {

inline constexpr std::uint32_t kChunkBytes = 45056;  // 5632 blocks
inline constexpr std::int16_t kChunkWords = kChunkBytes / 4;
inline constexpr std::uint8_t kFormatVersion = 15;  // format version 1.5
inline constexpr std::uint32_t kTrailerBytes = 16;
inline constexpr std::int64_t kMaxPlainLength = 0x7FFFFFFF;

// Format byte followed by the three bytes of the saved extension.
using FormatRecord = std::array<std::uint8_t, 4>;

struct Trailer {
  std::array<std::uint8_t, 8> iv{};
  FormatRecord format{};
  std::int32_t plain_length = 0;
};

// Whether a byte may stand in a restored file name, on every system the tools run on: not a
// control byte (1 to 31, 127) and none of / \ : * ? " < > |. Zero ends a saved extension.
// The rule is the same everywhere, so a cipher file is accepted or refused alike.
bool CanStandInName(std::uint8_t byte);

// The format record for an extension part such as ".TXT" (dot included, may be empty). The
// saved bytes end before the first byte that cannot stand in a name and before a UTF-8
// character that does not fit whole, so a reader never refuses what the writer saved.
FormatRecord MakeFormatRecord(std::string_view extension);

// The extension to restore from a saved one: up to the first zero byte, trailing blanks
// removed, with a leading dot; empty when nothing remains. False, and nothing restored, when
// a byte of it cannot stand in a file name: the cipher file was not written by the tools.
bool RestoreExtension(const FormatRecord& format, std::string& extension);

// The text that names the version which wrote a file with this format byte.
std::string_view VersionName(std::uint8_t format_byte);

// Bytes appended to a plain file of this length (0 to 8).
std::uint32_t PadBytes(std::int64_t plain_length);
// Length of the body, the padded plain file.
std::int64_t BodyLength(std::int64_t plain_length);

Trailer DecodeTrailer(const std::uint8_t* bytes);
void EncodeLength(std::int32_t length, std::uint8_t* out);

}  // namespace qsh::container
