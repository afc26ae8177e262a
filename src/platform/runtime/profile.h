// What differs between the two builds of the encryption tool. Everything else is one source;
// the builds themselves are the programs' own (app/profiles.h).
#pragma once
#include <cstdint>
#include <string_view>

namespace qsh::platform {

enum class BreakOutcome : std::uint8_t {
  kHalt255,       // the break is noticed at the next console or file operation: halt with 255
  kRunErrorZero,  // the break becomes run-time error 0 at the interrupted address
};

enum class AddressForm : std::uint8_t {
  kSegmentOffset,  // "segment:offset", two 16-bit numbers
  kFlat,           // "0:" and one 32-bit number
};

struct Profile {
  std::string_view program_name;
  bool upper_case_names;  // names are expanded in upper case (no long file names)
  std::uint16_t full_path_max;
  std::uint16_t dir_max;
  std::uint16_t name_max;
  std::uint16_t ext_max;  // the extension counts its dot
  BreakOutcome on_break;
  AddressForm address_form;
};

}  // namespace qsh::platform
