// The hidden names of temporary files: "." + the name of the file they stand beside +
// ".qsh-" + six random characters, in that file's directory, short enough for one name
// component. Every system names its temporary files (and Windows its backups) so.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_codes.h"
#include "platform/types.h"

namespace qsh::platform {

// How a system spells names: the characters that end a directory part, and how long one
// name component may be, in UTF-8 bytes and in UTF-16 units (a limit the system does not
// have is SIZE_MAX).
struct NameRules {
  std::string_view separators;
  std::size_t component_bytes;
  std::size_t component_units;
};

// How many fresh names are tried before giving up: collisions are rare, a full directory
// of them is someone else's doing.
inline constexpr int kTempNameTries = 100;

// The longest start of name, in whole characters, that takes at most bytes UTF-8 bytes and
// units UTF-16 units; a byte that starts no character counts as one of each.
std::string CutToWholeCharacters(std::string_view name, std::size_t bytes, std::size_t units);

// The hidden name beside near_name whose random end is made of random's six lowest digits
// in base 36 (lower-case letters and digits, which no system tells apart by case).
std::string TempNameBeside(std::string_view near_name, const NameRules& rules,
                           std::uint64_t random);

// Makes a file under a fresh hidden name beside near_name: make(candidate) makes it and
// answers kFileExists where the name is taken, and the next name is tried; any other answer
// ends the search. name is the last one tried; kFileExists when every try found one taken.
template <class Random, class Make>
IoCode MakeUnderFreshName(std::string_view near_name, const NameRules& rules, Random random,
                          Make make, std::string& name) {
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    name = TempNameBeside(near_name, rules, random());
    const IoCode code = make(static_cast<const std::string&>(name));
    if (code != dos::kFileExists) return code;
  }
  return dos::kFileExists;
}

}  // namespace qsh::platform
