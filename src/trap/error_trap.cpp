/*
 * Reports an abnormal end of the program in one of three forms. Installing the trap saves the
 * current exit procedure in the caller's ErrorTrap and puts a thunk in its slot; when the thunk
 * runs, it passes on to ErrorTrapExit, which puts the saved procedure back and picks the report
 * from the exit code and the error address. The lines of the framed report are built at compile
 * time, so only the address, the code and its text are worked out while the program is ending.
 */
#include "trap/error_trap.h"

#include <array>

#include "platform/fixed_text.h"
#include "qsh_settings.h"

namespace qsh::trap {

namespace {

using namespace platform::box;

constexpr std::size_t kBoxWidth = 47;
using BoxLine = platform::FixedText<kBoxWidth>;

constexpr auto Rule = platform::Rule<kBoxWidth>;
constexpr auto Shaded = platform::Shaded<kBoxWidth>;

constexpr BoxLine Framed(std::string_view inner) {
  return platform::Framed<kBoxWidth>({inner});
}

constexpr BoxLine kTop = Rule(kDoubleTopLeft, kDouble, kDoubleTopRight);
constexpr BoxLine kTitle = Shaded(" Run-Time Error Trap ", 11);
constexpr BoxLine kTitleRule = Rule(kDoubleTeeLeft, kDouble, kDoubleTeeRight);
constexpr BoxLine kBlank = Framed("");
constexpr std::array<BoxLine, 5> kPlea{
    Framed(" *> An unexpected problem has developed..."),
    Framed(" -> PLEASE write down the following NUMBERS"),
    Framed("    and transmit them with NAME and VERSION"),
    Framed("    of this program to one of the following"),
    Framed("    E-Mail addresses:"),
};
constexpr BoxLine kBottom = Rule(kSingleBottomLeft, kSingle, kSingleBottomRight);
constexpr BoxLine kThanks = Shaded(" Thank You for your support! ", 7);
constexpr BoxLine kEnd = Rule(kDoubleBottomLeft, kDouble, kDoubleBottomRight);

static_assert(kTitle.size == kBoxWidth && kThanks.size == kBoxWidth);

// These join two pieces, which the one-piece helper above cannot do. The second piece comes from
// the settings, so the assertion below checks that the finished lines still have exactly the box's
// width.
constexpr BoxLine kContact1 = platform::Framed<kBoxWidth>({"     (1st) : ", settings::kContact1});
constexpr BoxLine kContact2 = platform::Framed<kBoxWidth>({"     (2nd) : ", settings::kContact2});
static_assert(kContact1.size == kBoxWidth && kContact2.size == kBoxWidth);

// The slot carries an untyped pointer. The cast holds because InstallErrorTrap stores this
// function together with the address of an ErrorTrap.
void ExitThunk(void* self, platform::Runtime& rt) {
  ErrorTrapExit(rt, *static_cast<ErrorTrap*>(self));
}

void WriteShortHaltReport(platform::Runtime& rt) {
  rt.WriteLn();
  rt.WriteLn("Program halted!");
  rt.WriteLn("Error ", platform::DecimalText(rt.exit_code), " = ", ErrorText(rt.exit_code));
}

void WriteBreakReport(platform::Runtime& rt) {
  rt.WriteLn();
  rt.WriteLn("Program halted!");
  rt.WriteLn("You pressed Ctrl-C");
}

void WriteFramedReport(platform::Runtime& rt) {
  constexpr std::string_view kTabs = "\t\t";
  rt.WriteLn();
  for (std::string_view line :
       {std::string_view(kTop), std::string_view(kTitle), std::string_view(kTitleRule)}) {
    rt.WriteLn(kTabs, line);
  }
  rt.WriteLn(kTabs, kPlea[0]);
  rt.WriteLn(kTabs, kBlank);
  // Starts at 1 because the first line of the plea is already out, set apart by a blank line.
  for (std::size_t i = 1; i < kPlea.size(); ++i) rt.WriteLn(kTabs, kPlea[i]);
  rt.WriteLn(kTabs, kBlank);
  rt.WriteLn(kTabs, kContact1);
  rt.WriteLn(kTabs, kContact2);
  rt.WriteLn(kTabs, kBlank);
  rt.WriteLn(kTabs, kBottom);
  rt.WriteLn(kTabs, "  Address = ",
             platform::AddressText(rt.error_address.offset, rt.profile().address_form),
             "            ");
  rt.WriteLn(kTabs, "    Error = ", ErrorText(rt.exit_code), "           ");
  rt.WriteLn(kTabs, "     Code = ", platform::DecimalText(rt.exit_code), "                     ");
  // The top edge is used a second time, to open a small box of its own around the thanks.
  rt.WriteLn(kTabs, kTop);
  rt.WriteLn(kTabs, kThanks);
  rt.WriteLn(kTabs, kEnd);
}

}  // namespace

// The slot keeps a pointer to the trap, so the trap must stay alive and in place until it is
// removed or has run.
void InstallErrorTrap(platform::Runtime& rt, ErrorTrap& trap) {
  trap.SavedExitProc = rt.exit_proc;
  rt.exit_proc = platform::ExitProc{&ExitThunk, &trap};
}

// Overwrites whatever the slot holds now, so a procedure hooked in after this trap has to be taken
// out first.
void RemoveErrorTrap(platform::Runtime& rt, ErrorTrap& trap) {
  rt.exit_proc = trap.SavedExitProc;
}

void ErrorTrapExit(platform::Runtime& rt, ErrorTrap& trap) {
  // Restored first: if a report line cannot be written, the new error is not trapped again.
  rt.exit_proc = trap.SavedExitProc;
  // The three conditions exclude each other: a code alone gives the short report, an address alone
  // means a break, and both together mean a run-time error. With neither, the program ended
  // normally and nothing is written.
  if (!rt.error_address.set && rt.exit_code != 0) WriteShortHaltReport(rt);
  if (rt.error_address.set && rt.exit_code == 0) WriteBreakReport(rt);
  if (rt.error_address.set && rt.exit_code != 0) {
    // Has to run before the address is cleared, since the report prints its offset.
    WriteFramedReport(rt);
    // The report replaces the run time's notice; the error's number stays the exit code so
    // that a failed run does not look like success.
    rt.error_address = {};
  }
}

}  // namespace qsh::trap
