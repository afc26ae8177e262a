// The trap's short halt report, as it ends a console, for the tests to compare against.
#pragma once
#include <string>
#include <string_view>

namespace qsh::testing {

inline std::string HaltReport(int code, std::string_view text) {
  return "\r\nProgram halted!\r\nError " + std::to_string(code) + " = " + std::string(text) +
         "\r\n";
}

}  // namespace qsh::testing
