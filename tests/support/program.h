// Helpers for running the encryption tool in-process on a FakeOs.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/profile.h"
#include "support/fake_os.h"

namespace qsh::testing {

struct Outcome {
  int exit_code;
  std::string console;
};

// Runs the tool with these arguments; the console holds only this run's output.
Outcome RunTool(FakeOs& os, const platform::Profile& profile, std::vector<std::string> args);

// The code page 437 bytes of a text written with the box-drawing and shade characters that
// the screens use (in UTF-8 here, for readability); other characters must be ASCII.
std::string Cp437(std::string_view utf8);

// Joins lines, each ended with CR LF.
std::string Lines(std::initializer_list<std::string_view> lines);

}  // namespace qsh::testing
