/*
 * Checks the error trap by comparing the fake console with the expected text. ErrorText is tested
 * on its own first; the other tests run a body through Trapped, which installs the trap inside a
 * run time and lets the termination sequence write the report. Halt with a code leads to the short
 * report, and RunErrorAt with a nonzero error to the framed one, whose expected bytes FramedReport
 * builds.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/profiles.h"
#include "platform/runtime/runtime.h"
#include "qsh_settings.h"
#include "support/fake_os.h"
#include "support/program.h"
#include "trap/error_trap.h"

namespace qsh {
namespace {

using platform::Runtime;
using testing::Cp437;
using testing::FakeOs;
using testing::Lines;

// The gaps include numbers that would hit an entry if cut to a byte: -1 would become 255 and -254
// would become 2.
TEST(ErrorText, TableEntriesAndGaps) {
  struct Case {
    int number;
    std::string_view text;
  } const cases[] = {
      {1, "Invalid function number "},
      {2, "File not found "},
      {4, "To many open files "},
      {18, "No more files "},
      {100, "Disk read error "},
      {101, "Disk write error "},
      {106, "Invalid numeric format "},
      {151, "Bad drive request struct length "},
      {152, "Drive not ready "},
      {154, "CRC error in data "},
      {162, "Hardware failure "},
      {200, "Division by zero "},
      {211, "Call to abstract method "},
      {216, "General Protection fault "},
      {254, "Invalid File "},
      {255, "Ctrl-Break pressed "},
      {0, "Not defined!"},
      {7, "Not defined!"},
      {153, "Not defined!"},
      {155, "Not defined!"},
      {217, "Not defined!"},
      {256, "Not defined!"},
      {-1, "Not defined!"},
      {-254, "Not defined!"},
  };
  for (const Case& c : cases) EXPECT_EQ(trap::ErrorText(c.number), c.text) << c.number;
}

TEST(ErrorText, ExactlyTheNumberedEntriesEndWithASpace) {
  int numbered = 0;
  // The range passes 65535 so that a lookup cut to 16 bits shows up: 65537 would be taken for 1
  // and raise the count.
  for (int n = -300; n <= 70000; ++n) {
    const std::string_view text = trap::ErrorText(n);
    if (text == "Not defined!") continue;
    ++numbered;
    EXPECT_EQ(text.back(), ' ') << n;
  }
  EXPECT_EQ(numbered, 48);
}

// Runs a body on a run time with the trap installed, then the termination sequence.
struct Trapped {
  // Members are built in declaration order, so os must stay above rt, which is constructed from
  // it.
  explicit Trapped(const platform::Profile& profile = app::kQsh386) : rt(os, profile, {}) {}
  // The trap is installed inside Execute, just before the body. An exit_proc that a test sets
  // before Run is therefore already there to become the trap's predecessor.
  template <class F>
  int Run(F body) {
    return rt.Execute([&] {
      trap::InstallErrorTrap(rt, trap);
      body();
    });
  }
  FakeOs os;
  Runtime rt;
  trap::ErrorTrap trap;
};

TEST(ErrorTrap, ShortHaltReportKeepsTheExitCode) {
  struct Case {
    std::uint16_t code;
    std::string_view last_line;
  } const cases[] = {
      {254, "Error 254 = Invalid File "},
      {101, "Error 101 = Disk write error "},
      {153, "Error 153 = Not defined!"},
      {255, "Error 255 = Ctrl-Break pressed "},
  };
  for (const Case& c : cases) {
    Trapped t;
    EXPECT_EQ(t.Run([&] { t.rt.Halt(c.code); }), c.code);
    // The empty first line stands for the CR LF that opens the report.
    EXPECT_EQ(t.os.console, Lines({"", "Program halted!", c.last_line}));
  }
}

TEST(ErrorTrap, NormalEndAndRemovedTrapWriteNothing) {
  Trapped normal;
  EXPECT_EQ(normal.Run([] {}), 0);
  EXPECT_EQ(normal.os.console, "");

  // Halt(3) would be reported if the trap were still installed, so the empty console shows that
  // removal worked while the exit code is kept.
  Trapped removed;
  EXPECT_EQ(removed.Run([&] {
    trap::RemoveErrorTrap(removed.rt, removed.trap);
    removed.rt.Halt(3);
  }),
            3);
  EXPECT_EQ(removed.os.console, "");
}

// Takes a string, not a char, because a box-drawing character is several bytes in UTF-8.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// The label has 13 columns and the address is padded or cut to 32, which together fill the frame's
// inner width of 45.
std::string Contact(std::string_view label, std::string_view address) {
  std::string field(address);
  field.resize(32, ' ');
  return "│" + std::string(label) + field + "│";
}

std::string FramedReport(std::string_view address, std::string_view error, std::string_view code) {
  const std::string top = "╒" + Repeat("═", 45) + "╕";
  const std::string blank = "│" + std::string(45, ' ') + "│";
  std::string out = "\r\n";
  // A braced list in a range-for needs one element type, hence the std::string around the plain
  // literals.
  for (const std::string& line : {
           top,
           std::string("│ ▒▒▒▒▒▒▒▒▒▒▒ Run-Time Error Trap ▒▒▒▒▒▒▒▒▒▒▒ │"),
           "╞" + Repeat("═", 45) + "╡",
           std::string("│ *> An unexpected problem has developed...   │"),
           blank,
           std::string("│ -> PLEASE write down the following NUMBERS  │"),
           std::string("│    and transmit them with NAME and VERSION  │"),
           std::string("│    of this program to one of the following  │"),
           std::string("│    E-Mail addresses:                        │"),
           blank,
           Contact("     (1st) : ", settings::kContact1),
           Contact("     (2nd) : ", settings::kContact2),
           blank,
           "└" + Repeat("─", 45) + "┘",
           "  Address = " + std::string(address) + std::string(12, ' '),
           "    Error = " + std::string(error) + std::string(11, ' '),
           "     Code = " + std::string(code) + std::string(21, ' '),
           top,
           std::string("│ ▒▒▒▒▒▒▒ Thank You for your support! ▒▒▒▒▒▒▒ │"),
           "╘" + Repeat("═", 45) + "╛",
       }) {
    // Converted to code page 437 because the console is compared byte for byte.
    out += "\t\t" + Cp437(line) + "\r\n";
  }
  return out;
}

TEST(ErrorTrap, FramedReportInEachBuildsAddressForm) {
  Trapped flat(app::kQsh386);
  EXPECT_EQ(flat.Run([&] { flat.rt.RunErrorAt(2, 10852); }), 2);
  EXPECT_EQ(flat.os.console, FramedReport("0:10852", "File not found ", "2"));
  EXPECT_FALSE(flat.rt.error_address.set) << "the report replaces the run time's notice";

  Trapped real_mode(app::kQsh86);
  EXPECT_EQ(real_mode.Run([&] { real_mode.rt.RunErrorAt(2, 1500); }), 2);
  EXPECT_EQ(real_mode.os.console, FramedReport("0:1500", "File not found ", "2"));

  // An address above 64K is split for the real-mode form: 0x2ABCD has the high part 2, giving
  // segment 2 * 4096 = 8192, and the low part 0xABCD = 43981 is the offset. The 1500 above fits in
  // the low part, so its segment is 0.
  Trapped far(app::kQsh86);
  EXPECT_EQ(far.Run([&] { far.rt.RunErrorAt(153, 0x2ABCD); }), 153);
  EXPECT_EQ(far.os.console, FramedReport("8192:43981", "Not defined!", "153"));
}

// Error 0 ends with exit code 255 and gets the short form with its own text. Here the run time's
// notice still follows, and it shows the original number 0, not 255.
TEST(ErrorTrap, BreakReportThenTheRunTimesNotice) {
  Trapped t(app::kQsh386);
  EXPECT_EQ(t.Run([&] { t.rt.RunErrorAt(0, 4321); }), 255);
  EXPECT_EQ(t.os.console,
            Lines({"", "Program halted!", "You pressed Ctrl-C", "Runtime error 0 at 0:4321."}));
}

TEST(ErrorTrap, PredecessorRunsAfterTheReport) {
  Trapped t;
  struct Predecessor {
    static void Run(void* self, Runtime& rt) {
      *static_cast<std::string*>(self) = "ran after: " + std::to_string(rt.exit_code);
      rt.WriteLn("predecessor");
    }
  };
  std::string seen;
  // Set before Run, so the trap has to keep it and hand over to it after reporting. The pointer to
  // seen is passed as self, so seen must live until Run returns.
  t.rt.exit_proc = platform::ExitProc{&Predecessor::Run, &seen};
  EXPECT_EQ(t.Run([&] { t.rt.Halt(101); }), 101);
  EXPECT_EQ(seen, "ran after: 101");
  EXPECT_EQ(t.os.console,
            Lines({"", "Program halted!", "Error 101 = Disk write error ", "predecessor"}));
}

TEST(ErrorTrap, ConsoleFailingWhileTheTrapWritesEndsWithoutReentry) {
  // The first console write of the framed report fails, then every later one works.
  Trapped t;
  // The 2 picks the second console write: "before" is the first and succeeds. The write error 101
  // then replaces the original error 2 as the exit code.
  t.os.faults.push_back({platform::IoOp::kConsole, 2, 101});
  const int code = t.Run([&] {
    t.rt.WriteLn("before");
    t.rt.RunErrorAt(2, 77);
  });
  EXPECT_EQ(code, 101);
  // Not entered again: only the run time's notice of the new error follows.
  EXPECT_EQ(t.os.console.substr(0, 8), "before\r\n");
  EXPECT_EQ(t.os.console.find("Program halted!"), std::string::npos);
  EXPECT_NE(t.os.console.find("Runtime error 101 at 0:"), std::string::npos);
  EXPECT_EQ(t.os.console.find("Run-Time Error Trap"), std::string::npos);
}

TEST(ErrorTrap, ConsoleThatNeverWritesStillEndsWithAnErrorCode) {
  Trapped t;
  // Each fault fails one write, so the first 50 all fail, including those made while ending. A run
  // that kept retrying beyond them would get text onto the console and break the check for an
  // empty one.
  for (int i = 1; i <= 50; ++i) t.os.faults.push_back({platform::IoOp::kConsole, i, 101});
  EXPECT_EQ(t.Run([&] { t.rt.WriteLn("lost"); }), 101);
  EXPECT_EQ(t.os.console, "");
}

}  // namespace
}  // namespace qsh
