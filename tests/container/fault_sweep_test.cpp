// Every way a run can end, driven on purpose: the k-th call of each operation fails, writes
// are cut short, the disk fills at every point, a user break arrives at every check. In each
// case the report and exit code are the expected ones and the input is byte-identical.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "container/model.h"
#include "support/fake_os.h"
#include "support/program.h"
#include "support/reports.h"

namespace qsh {
namespace {

using platform::IoOp;
using testing::FakeOs;
using testing::HaltReport;
using testing::Pattern;
using testing::RunTool;

constexpr const char* kKey = "sweep";

struct Scenario {
  std::string name;
  const platform::Profile* build;
  std::string mode;    // E or D
  bool in_place;       // the output names the input file itself
  bool unnamed;        // temporary files have no name (as with O_TMPFILE)
  std::string input;   // the input file's bytes
  std::string result;  // in place: what the input's name holds after a complete run
};

constexpr std::uint32_t kInputMode = 0640;

std::vector<std::string> Args(const Scenario& s);

std::vector<Scenario> Scenarios() {
  const std::string plain = Pattern(100000, 21);
  FakeOs os;
  os.PutFile("p", plain);
  RunTool(os, platform::kQsh386, {"E", kKey, "p", "c"});
  const std::string cipher = *os.FileBytes("c");
  std::vector<Scenario> out;
  for (const auto* build : {&platform::kQsh386, &platform::kQsh86}) {
    for (bool in_place : {false, true}) {
      for (bool unnamed : {false, true}) {
        if (unnamed && !in_place) continue;
        out.push_back({"E", build, "E", in_place, unnamed, plain, {}});
        out.push_back({"D", build, "D", in_place, unnamed, cipher, {}});
      }
    }
  }
  for (Scenario& s : out) {
    if (!s.in_place) continue;
    FakeOs clean;
    clean.unnamed_temp_files = s.unnamed;
    clean.PutFile("X.QSX", s.input, kInputMode);
    RunTool(clean, *s.build, Args(s));
    s.result = *clean.FileBytes("X.QSX");
  }
  return out;
}

std::vector<std::string> Args(const Scenario& s) {
  // In place: "X.QSX" names itself by default when enciphering, and explicitly here when
  // deciphering (its saved extension is not QSX).
  if (s.in_place)
    return s.mode == "E" ? std::vector<std::string>{"E", kKey, "X.QSX"}
                         : std::vector<std::string>{"D", kKey, "X.QSX", "X.QSX"};
  return {s.mode, kKey, "X.QSX", "out"};
}

struct Ending {
  int exit_code;
  std::string console;
  std::string input_after;
  std::uint32_t input_mode_after;
  std::vector<std::string> files;
  int ended_by_signal;
  std::size_t still_locked;
  int unwiped_unlocks;
};

template <class Setup>
Ending RunWith(const Scenario& s, Setup setup) {
  FakeOs os;
  os.unnamed_temp_files = s.unnamed;
  os.PutFile("X.QSX", s.input, kInputMode);
  setup(os);
  const auto outcome = RunTool(os, *s.build, Args(s));
  return {outcome.exit_code,     outcome.console,   os.FileBytes("X.QSX").value_or("<gone>"),
          *os.FileMode("X.QSX"), os.FileNames(),    os.ended_by_signal,
          os.locked.size(),      os.unwiped_unlocks};
}

// Calls of each operation in a clean run.
std::map<IoOp, int> CleanCalls(const Scenario& s) {
  FakeOs os;
  os.unnamed_temp_files = s.unnamed;
  os.PutFile("X.QSX", s.input, kInputMode);
  EXPECT_EQ(RunTool(os, *s.build, Args(s)).exit_code, 0);
  return os.calls;
}

std::string Describe(const Scenario& s) {
  return s.name + (s.in_place ? " in place" : "") + (s.unnamed ? " unnamed" : "") + " " +
         std::string(s.build->program_name);
}

void ExpectNothingLost(const Scenario& s, const Ending& r, const std::string& what) {
  SCOPED_TRACE(Describe(s) + ": " + what);
  // In place the name switches from the input to the complete result in one rename, so a
  // failure after the run (a closing line, a break) finds the result; nothing in between.
  const bool intact = r.input_after == s.input || (s.in_place && r.input_after == s.result);
  EXPECT_TRUE(intact) << "the input changed";
  EXPECT_EQ(r.input_mode_after, kInputMode) << "a result in place keeps the mode it replaces";
  for (const std::string& f : r.files) {
    EXPECT_EQ(f.find(".qsh-temp"), std::string::npos) << "left behind: " << f;
  }
  // However the run ended, the key and the buffer were wiped before their memory was let go.
  EXPECT_EQ(r.still_locked, 0u);
  EXPECT_EQ(r.unwiped_unlocks, 0);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(FaultSweep, EveryFailingCallOfEveryOperation) {
  const std::map<IoOp, platform::IoCode> codes = {
      {IoOp::kOpen, 5},   {IoOp::kCreate, 3},    {IoOp::kSize, 6},     {IoOp::kSeek, 156},
      {IoOp::kRead, 100}, {IoOp::kWrite, 101},   {IoOp::kTruncate, 5}, {IoOp::kClose, 6},
      {IoOp::kRename, 5}, {IoOp::kConsole, 160},
  };
  int driven = 0;
  for (const Scenario& s : Scenarios()) {
    for (const auto& [clean_op, count] : CleanCalls(s)) {
      const IoOp op = clean_op;  // a plain variable, so that the lambda below may capture it
      if (!codes.contains(op)) continue;
      const platform::IoCode code = codes.at(op);
      for (int k = 1; k <= count; ++k) {
        const Ending r = RunWith(s, [&](FakeOs& os) { os.faults = {{op, k, code}}; });
        ++driven;
        const std::string what =
            "call " + std::to_string(k) + " of op " + std::to_string(static_cast<int>(op));
        ExpectNothingLost(s, r, what);
        if (op == IoOp::kClose && k == 1) {
          // The front end's test of the input: its close is not checked, nothing depends on it.
          EXPECT_EQ(r.exit_code, 0);
          continue;
        }
        EXPECT_EQ(r.exit_code, code) << what;
        EXPECT_FALSE(Has(r.console, " written!\r\n")) << what;
        if (op == IoOp::kOpen && k == 1) {
          EXPECT_TRUE(Has(r.console, "File X.QSX does not exist! Aborting...\r\n")) << what;
        } else if (op == IoOp::kOpen || op == IoOp::kCreate) {
          EXPECT_TRUE(Has(r.console,
                          "\r\nPlease correct the problem and try again...\r\n"
                          "\r\nProgram halted!\r\nError " +
                              std::to_string(code) + " = "))
              << what;
        } else if (op != IoOp::kConsole) {
          EXPECT_TRUE(Has(r.console, "     Code = " + std::to_string(code) + "      ")) << what;
        }
      }
    }
  }
  RecordProperty("fault_cases", driven);
  EXPECT_GT(driven, 100);
}

TEST(FaultSweep, DiskFullAtEveryPoint) {
  int driven = 0;
  for (const Scenario& s : Scenarios()) {
    // The disk holds the input and then a little more each time.
    for (std::int64_t extra : {0, 1, 7, 8, 4096, 45055, 45056, 45057, 90111, 99999, 100003}) {
      const Ending r = RunWith(s, [&](FakeOs& os) {
        os.disk_space = static_cast<std::int64_t>(s.input.size()) + extra;
      });
      ++driven;
      ExpectNothingLost(s, r, "room " + std::to_string(extra));
      if (r.exit_code == 0) continue;  // the whole output fitted
      EXPECT_EQ(r.exit_code, 101);
      EXPECT_TRUE(Has(r.console, "\r\n\r\nUnable to write Disk: Check for Disk Full...\r\n" +
                                     HaltReport(101, "Disk write error ")));
    }
  }
  RecordProperty("disk_full_cases", driven);
}

TEST(FaultSweep, ShortWritesOfEverySizeGiveTheSameFile) {
  for (const Scenario& s : Scenarios()) {
    const Ending clean = RunWith(s, [](FakeOs&) {});
    for (std::uint32_t most : {1u, 3u, 4u, 8u, 1000u, 45055u}) {
      const Ending r = RunWith(s, [&](FakeOs& os) { os.max_write = most; });
      EXPECT_EQ(r.exit_code, 0) << most;
      EXPECT_TRUE(r.files == clean.files) << most;
    }
  }
}

TEST(FaultSweep, UserBreakAtEveryCheck) {
  int driven = 0;
  for (const Scenario& s : Scenarios()) {
    for (int k = 1;; ++k) {
      const Ending r = RunWith(s, [&](FakeOs& os) {
        os.break_at_check = k;
        os.break_offset = 0x1234;
      });
      if (r.exit_code == 0) break;  // past the last check: the run completed
      ++driven;
      ExpectNothingLost(s, r, "break at check " + std::to_string(k));
      EXPECT_EQ(r.exit_code, 255);
      if (s.build == &platform::kQsh86) {
        EXPECT_TRUE(
            r.console.ends_with("\r\nProgram halted!\r\nError 255 = Ctrl-Break pressed \r\n"));
      } else {
        EXPECT_TRUE(r.console.ends_with(
            "\r\nProgram halted!\r\nYou pressed Ctrl-C\r\nRuntime error 0 at 0:4660.\r\n"));
      }
    }
  }
  RecordProperty("break_cases", driven);
  EXPECT_GT(driven, 40);
}

TEST(FaultSweep, RequestToEndAtEveryCheck) {
  int driven = 0;
  for (const Scenario& s : Scenarios()) {
    const Ending clean = RunWith(s, [](FakeOs&) {});
    for (int k = 1;; ++k) {
      const int signal = k % 2 == 0 ? 15 : 1;  // SIGTERM, SIGHUP
      const Ending r = RunWith(s, [&](FakeOs& os) {
        os.end_signal_at_check = k;
        os.end_signal = signal;
      });
      if (r.ended_by_signal == 0) {
        EXPECT_EQ(r.exit_code, 0);
        break;  // past the last check
      }
      ++driven;
      const std::string what = "request to end at check " + std::to_string(k);
      ExpectNothingLost(s, r, what);
      EXPECT_EQ(r.ended_by_signal, signal) << what;
      EXPECT_EQ(r.exit_code, 128 + signal) << what;
      // Nothing is written from the check on: no message, no report, for a console that may
      // have gone with the terminal.
      EXPECT_TRUE(clean.console.starts_with(r.console)) << Describe(s) << " " << what;
    }
  }
  RecordProperty("end_cases", driven);
  EXPECT_GT(driven, 100);
}

TEST(FaultSweep, RequestToEndDuringAFailureReport) {
  // The trap's report is cut off as well: the request is taken at its next line.
  const std::string report = HaltReport(101, "Disk write error ");
  for (const Scenario& s : Scenarios()) {
    FakeOs counting;
    counting.unnamed_temp_files = s.unnamed;
    counting.PutFile("X.QSX", s.input, kInputMode);
    counting.disk_space = 50000;
    const auto full = RunTool(counting, *s.build, Args(s));
    ASSERT_EQ(full.exit_code, 101) << Describe(s);
    ASSERT_TRUE(full.console.ends_with(report));
    // The last check is the run time's own after the report; the two before it are the
    // report's last two lines.
    const int last = counting.end_checks();
    const Ending r = RunWith(s, [&](FakeOs& os) {
      os.disk_space = 50000;
      os.end_signal_at_check = last - 1;
    });
    ExpectNothingLost(s, r, "request during the report");
    EXPECT_EQ(r.ended_by_signal, 15) << Describe(s);
    EXPECT_EQ(r.exit_code, 128 + 15);
    EXPECT_TRUE(r.console.ends_with("\r\nProgram halted!\r\n")) << Describe(s);
  }
}

}  // namespace
}  // namespace qsh
