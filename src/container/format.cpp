#include "container/format.h"

#include <cstring>

namespace qsh::container {

FormatRecord MakeFormatRecord(std::string_view extension) {
  FormatRecord record{kFormatVersion, ' ', ' ', ' '};
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  for (std::size_t i = 0; i < 3 && i < extension.size(); ++i) {
    record[1 + i] = static_cast<std::uint8_t>(extension[i]);
  }
  return record;
}

std::string RestoredExtension(const FormatRecord& format) {
  std::string saved;
  for (std::size_t i = 1; i < format.size() && format[i] != 0; ++i) {
    saved.push_back(static_cast<char>(format[i]));
  }
  while (!saved.empty() && saved.back() == ' ') saved.pop_back();
  return saved.empty() ? std::string() : "." + saved;
}

std::string_view VersionName(std::uint8_t format_byte) {
  return format_byte == 1 ? std::string_view("1.3") : std::string_view("???");
}

std::uint32_t PadBytes(std::int64_t plain_length) {
  const std::int64_t rest = plain_length % kChunkBytes;
  return rest == 0 ? 0 : static_cast<std::uint32_t>(8 - rest % 8);
}

std::int64_t BodyLength(std::int64_t plain_length) {
  return plain_length + PadBytes(plain_length);
}

Trailer DecodeTrailer(const std::uint8_t* bytes) {
  Trailer t;
  std::memcpy(t.iv.data(), bytes, 8);
  std::memcpy(t.format.data(), bytes + 8, 4);
  const std::uint32_t raw =
      static_cast<std::uint32_t>(bytes[12]) | static_cast<std::uint32_t>(bytes[13]) << 8 |
      static_cast<std::uint32_t>(bytes[14]) << 16 | static_cast<std::uint32_t>(bytes[15]) << 24;
  t.plain_length = static_cast<std::int32_t>(raw);
  return t;
}

void EncodeLength(std::int32_t length, std::uint8_t* out) {
  const auto raw = static_cast<std::uint32_t>(length);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(raw >> (8 * i));
}

}  // namespace qsh::container
