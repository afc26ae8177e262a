/*
 * Runs the tool's front end on a fake Os and builds the exact bytes its console is expected to
 * hold. RunTool gives back the exit code with the console text, which tests can compare with
 * strings made by Cp437 and Lines.
 */
#include "support/program.h"

#include <stdexcept>

#include "front/front.h"

namespace qsh::testing {

Outcome RunTool(FakeOs& os, const platform::Profile& profile, std::vector<std::string> args) {
  os.console.clear();
  // Copied before args is moved into Main, which would leave nothing dependable to copy.
  os.argument_memory = args;
  const int code = front::Main(os, profile, std::move(args));
  return {code, os.console};
}

std::string Cp437(std::string_view utf8) {
  struct Glyph {
    std::string_view utf8;
    char byte;
  };
  static constexpr Glyph kGlyphs[] = {
      {"╒", '\xD5'}, {"═", '\xCD'}, {"╕", '\xB8'}, {"│", '\xB3'}, {"▒", '\xB1'},
      {"├", '\xC3'}, {"─", '\xC4'}, {"┤", '\xB4'}, {"┘", '\xD9'}, {"└", '\xC0'},
      {"╘", '\xD4'}, {"╛", '\xBE'}, {"╞", '\xC6'}, {"╡", '\xB5'},
  };
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out.push_back(utf8[i++]);
      continue;
    }
    bool found = false;
    for (const Glyph& g : kGlyphs) {
      // Near the end substr returns a shorter piece, so a cut-off character matches nothing and
      // throws below.
      if (utf8.substr(i, g.utf8.size()) == g.utf8) {
        out.push_back(g.byte);
        i += g.utf8.size();
        found = true;
        break;
      }
    }
    if (!found) throw std::invalid_argument("no code page 437 glyph for this text");
  }
  return out;
}

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

}  // namespace qsh::testing
