#include "front/front.h"

#include <algorithm>

#include "container/container.h"
#include "front/screens.h"
#include "platform/cp437.h"
#include "platform/secure_wipe.h"
#include "trap/error_trap.h"

namespace qsh::front {

namespace {

constexpr std::size_t kModeLength = 3;
constexpr std::size_t kKeyLength = 56;

// The key text: the first 56 characters of argument 2, held apart from the command line
// (which forgets it at once), locked in memory, and wiped however the program ends. Its bytes
// are those a DOS console would have delivered for what was typed, so that one key gives one
// cipher file on every system (see Cp437FromUtf8).
class KeyText {
 public:
  KeyText(platform::Runtime& rt, std::string_view argument) : rt_(rt) {
    rt_.LockSecret(text_, sizeof text_);
    length_ = platform::Cp437FromUtf8(argument, text_, kKeyLength);
  }
  ~KeyText() {
    platform::SecureWipe(text_, sizeof text_);
    length_ = 0;
    rt_.UnlockSecret(text_, sizeof text_);
  }
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  std::string_view view() const { return {text_, length_}; }

 private:
  platform::Runtime& rt_;
  char text_[kKeyLength] = {};
  std::size_t length_ = 0;
};

void WriteTimeLine(platform::Runtime& rt) {
  using platform::DecimalText;
  const platform::TimeOfDay t = rt.Now();
  rt.WriteLn(DecimalText(t.hour), ":", DecimalText(t.minute), ":", DecimalText(t.second), ":",
             DecimalText(t.hundredths));
}

}  // namespace

std::string ModeOf(std::string_view argument) {
  std::string mode(argument.substr(0, kModeLength));
  if (!mode.empty() && mode[0] >= 'a' && mode[0] <= 'z') mode[0] = static_cast<char>(mode[0] - 32);
  return mode;
}

void RunSequence(platform::Runtime& rt, trap::ErrorTrap& trap) {
  trap::InstallErrorTrap(rt, trap);
  const std::string mode = ModeOf(rt.ParamStr(1));
  // Standard output named as the output takes the result alone: the console's text, the
  // banner first, goes to standard error for that run.
  if (mode == "E" || mode == "D") rt.ConsoleAsideFor(rt.ParamStr(4));
  WriteBanner(rt);

  // Only the first 56 characters count, so only they are kept; a non-empty argument keeps
  // at least one. The command line forgets the key as soon as it is read.
  const KeyText key(rt, rt.ParamStr(2));
  rt.ForgetParam(2);
  const std::string_view input_name = rt.ParamStr(3);
  std::string output_name(rt.ParamStr(4));

  if ((mode != "E" && mode != "D") || key.view().empty() || input_name.empty()) {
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
  container::KeySetup(container, key.view());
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
