#include "platform/temp_names.h"

namespace qsh::platform {

namespace {

// The length of the UTF-8 character at the start of text; 1 for a byte that starts none.
// Looser than Utf8SequenceLength on purpose: a Windows name's unpaired surrogate (three
// bytes from ED A0) is one character too and must not be cut.
std::size_t CharacterLength(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead < 0xF0 ? 3 : 1;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  if (length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// What a hidden name adds to the name it stands beside: ".", ".qsh-" and six characters.
constexpr std::string_view kMark = ".qsh-";
constexpr std::size_t kRandomCharacters = 6;
constexpr std::size_t kAdded = 1 + kMark.size() + kRandomCharacters;

}  // namespace

std::string CutToWholeCharacters(std::string_view name, std::size_t bytes, std::size_t units) {
  std::size_t end = 0;
  std::size_t used_units = 0;
  while (end < name.size()) {
    const std::size_t length = CharacterLength(name.substr(end));
    // Four bytes of UTF-8 are a surrogate pair in UTF-16.
    const std::size_t char_units = length == 4 ? 2 : 1;
    if (end + length > bytes || used_units + char_units > units) break;
    end += length;
    used_units += char_units;
  }
  return std::string(name.substr(0, end));
}

std::string TempNameBeside(std::string_view near_name, const NameRules& rules,
                           std::uint64_t random) {
  const std::size_t separator = near_name.find_last_of(rules.separators);
  const std::size_t base_start = separator == std::string_view::npos ? 0 : separator + 1;
  std::string name(near_name.substr(0, base_start));
  name += '.';
  name += CutToWholeCharacters(near_name.substr(base_start), rules.component_bytes - kAdded,
                               rules.component_units - kAdded);
  name += kMark;
  for (std::size_t i = 0; i < kRandomCharacters; ++i, random /= 36) {
    name += "0123456789abcdefghijklmnopqrstuvwxyz"[random % 36];
  }
  return name;
}

}  // namespace qsh::platform
