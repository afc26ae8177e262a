#include "front/front.h"

#include "container/container.h"
#include "front/screens.h"
#include "platform/cp437.h"
#include "trap/error_trap.h"

namespace qsh::front {

namespace {

constexpr std::size_t kModeLength = 3;
constexpr std::size_t kKeyLength = 56;

void WriteTimeLine(platform::Runtime& rt) {
  using platform::Dec;
  const platform::TimeOfDay t = rt.GetTime();
  rt.WriteLn(Dec(t.hour), ":", Dec(t.minute), ":", Dec(t.second), ":", Dec(t.hundredths));
}

}  // namespace

std::string ModeOf(std::string_view argument) {
  std::string mode(argument.substr(0, kModeLength));
  if (!mode.empty() && mode[0] >= 'a' && mode[0] <= 'z') mode[0] = static_cast<char>(mode[0] - 32);
  return mode;
}

void RunSequence(platform::Runtime& rt, trap::ErrorTrap& trap) {
  trap::InstallErrorTrap(rt, trap);
  WriteBanner(rt);

  const std::string mode = ModeOf(rt.ParamStr(1));
  // The key's bytes are those a DOS console would have delivered for what was typed, so that
  // one key gives one cipher file on every system (see Cp437FromUtf8).
  const std::string key_argument = platform::Cp437FromUtf8(rt.ParamStr(2));
  const std::string_view input_name = rt.ParamStr(3);
  std::string output_name(rt.ParamStr(4));

  if ((mode != "E" && mode != "D") || key_argument.empty() || input_name.empty()) {
    WriteHelp(rt);
    trap::RemoveErrorTrap(rt, trap);
    return;
  }

  platform::File probe;
  rt.Reset(probe, input_name);
  if (const platform::IoCode code = rt.IoResult(); code != 0) {
    rt.WriteLn("\r\n", "File ", input_name, " does not exist! Aborting...");
    trap::RemoveErrorTrap(rt, trap);
    // The open's own result, so that scripts see the failure; the trap is out of the way.
    rt.Halt(code);
  }
  rt.CloseQuietly(probe);

  container::Container container(rt);
  rt.WriteLn("\r\n", "Initializing key");
  container::KeySetup(container, std::string_view(key_argument).substr(0, kKeyLength));
  WriteTimeLine(rt);
  if (mode == "E") container::EncryptRun(container, input_name, output_name);
  if (mode == "D") container::DecryptRun(container, input_name, output_name);
  WriteTimeLine(rt);
  rt.WriteLn(output_name, " written!");

  trap::RemoveErrorTrap(rt, trap);
}

int Main(platform::Os& os, const platform::Profile& profile, std::vector<std::string> args) {
  platform::Runtime rt(os, profile, std::move(args));
  trap::ErrorTrap trap;
  return rt.Execute([&] { RunSequence(rt, trap); });
}

}  // namespace qsh::front
