/*
 * Turns a plain file's extension and length into trailer bytes and back, and works out the body's
 * padding. The writing and reading sides must change together: both extension functions apply one
 * byte rule, and both runs derive the padding from the plain length alone.
 */
#include "container/format.h"

#include <cstring>

#include "platform/names.h"
#include "platform/saved_name.h"

namespace qsh::container {

bool CanStandInName(std::uint8_t byte) {
  // Bytes from 0x80 up pass, so UTF-8 characters survive.
  if (byte < 0x20 || byte == 0x7F) return false;
  constexpr std::string_view kReserved = "/\\:*?\"<>|";
  return kReserved.find(static_cast<char>(byte)) == std::string_view::npos;
}

FormatRecord MakeFormatRecord(std::string_view extension) {
  FormatRecord record{kFormatVersion, ' ', ' ', ' '};
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::size_t usable = 0;
  while (usable < extension.size() && CanStandInName(static_cast<std::uint8_t>(extension[usable])))
    ++usable;
  // ".html" saves "htm"; ".c" leaves two of the blanks set above.
  const std::size_t saved = platform::WholeCharacters(extension.substr(0, usable), 3);
  for (std::size_t i = 0; i < saved; ++i) record[1 + i] = static_cast<std::uint8_t>(extension[i]);
  return record;
}

bool RestoreExtension(const FormatRecord& format, std::string& extension) {
  std::string saved;
  for (std::size_t i = 1; i < format.size() && format[i] != 0; ++i) {
    if (!CanStandInName(format[i])) return false;
    saved.push_back(static_cast<char>(format[i]));
  }
  while (!saved.empty() && saved.back() == ' ') saved.pop_back();
  // Assigned only after every byte has passed, so a refusal leaves the caller's string untouched.
  extension = saved.empty() ? std::string() : "." + platform::NameFromSavedBytes(saved);
  return true;
}

std::string_view VersionName(std::uint8_t format_byte) {
  return format_byte == 1 ? std::string_view("1.3") : std::string_view("???");
}

std::uint32_t PadBytes(std::int64_t plain_length) {
  const std::int64_t rest = plain_length % kChunkBytes;
  // Length 13 gets 3 bytes, 16 gets a full 8, and 0 or 45056 none.
  return rest == 0 ? 0 : static_cast<std::uint32_t>(8 - rest % 8);
}

std::int64_t BodyLength(std::int64_t plain_length) {
  return plain_length + PadBytes(plain_length);
}

Trailer DecodeTrailer(const std::uint8_t* bytes) {
  Trailer t;
  std::memcpy(t.iv.data(), bytes, 8);
  std::memcpy(t.format.data(), bytes + 8, 4);
  // Widened before shifting, so that a high top byte cannot overflow int; it yields a negative
  // length, which ExtensionFromTrailer refuses.
  const std::uint32_t raw =
      static_cast<std::uint32_t>(bytes[12]) | static_cast<std::uint32_t>(bytes[13]) << 8 |
      static_cast<std::uint32_t>(bytes[14]) << 16 | static_cast<std::uint32_t>(bytes[15]) << 24;
  t.plain_length = static_cast<std::int32_t>(raw);
  return t;
}

void EncodeLength(std::int32_t length, std::uint8_t* out) {
  const auto raw = static_cast<std::uint32_t>(length);
  // Lowest byte first: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(raw >> (8 * i));
}

}  // namespace qsh::container
