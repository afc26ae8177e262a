// Every way a run can end, driven on purpose: the k-th call of each operation fails, writes
// are cut short, the disk fills at every point, a user break arrives at every check. In each
// case the report and exit code are the expected ones and the input is byte-identical. The
// runs include deciphering with a key that differs in one character, which ends with 254
// once the padding is found wrong.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/profiles.h"
#include "container/format.h"
#include "container/model.h"
#include "platform/dos_codes.h"
#include "support/fake_os.h"
#include "support/program.h"
#include "support/reports.h"

namespace qsh {
namespace {

using container::kChunkBytes;
using platform::IoOp;
using testing::FakeOs;
using testing::HaltReport;
using testing::Pattern;
using testing::RunTool;

constexpr const char* kKey = "sweep";
constexpr const char* kWrongKey = "sweeq";

// Where the run's output goes.
enum class Out {
  kNew,       // a name that nothing has yet
  kExisting,  // another file that is there already
  kInPlace,   // the input itself, by its own name
  kLink,      // the input itself, through a symbolic link
  kMirror,    // the input itself, through a mirror that SameFile cannot see through
};

struct Scenario {
  std::string name;
  const platform::Profile* build;
  std::string mode;  // E or D
  std::string key;
  Out out;
  bool unnamed;        // temporary files have no name (as with O_TMPFILE)
  std::string input;   // the input file's bytes
  std::string result;  // what the output holds after a complete run
  // How a complete run ends: 0 and the closing line, or (for a wrong key) 254 and the
  // padding's message.
  int exit_code = 0;
  std::string ending = " written!\r\n";
};

constexpr std::uint32_t kInputMode = 0640;
constexpr const char* kOlder = "an older file of that name";

// Whether the output's name holds a file before the run, and whether that file is the input.
bool Replaces(Out out) {
  return out != Out::kNew;
}
bool InPlace(Out out) {
  return out != Out::kNew && out != Out::kExisting;
}

std::vector<std::string> Args(const Scenario& s);
void Prepare(const Scenario& s, FakeOs& os);

std::vector<Scenario> Scenarios() {
  const std::string plain = Pattern(100000, 21);
  FakeOs os;
  os.PutFile("p", plain);
  RunTool(os, app::kQsh386, {"E", kKey, "p", "c"});
  const std::string cipher = *os.FileBytes("c");
  std::vector<Scenario> out;
  for (const auto* build : {&app::kQsh386, &app::kQsh86}) {
    for (Out where : {Out::kNew, Out::kExisting, Out::kInPlace, Out::kLink, Out::kMirror}) {
      for (bool unnamed : {false, true}) {
        if (unnamed && !Replaces(where)) continue;
        out.push_back({"E", build, "E", kKey, where, unnamed, plain, {}});
        out.push_back({"D", build, "D", kKey, where, unnamed, cipher, {}});
        out.push_back({"D with a wrong key",
                       build,
                       "D",
                       kWrongKey,
                       where,
                       unnamed,
                       cipher,
                       {},
                       254,
                       Replaces(where) ? " was left as it was. Aborting...\r\n"
                                       : " was written, but is probably unreadable.\r\n"});
      }
    }
  }
  for (Scenario& s : out) {
    FakeOs clean;
    Prepare(s, clean);
    EXPECT_EQ(RunTool(clean, *s.build, Args(s)).exit_code, s.exit_code) << s.name;
    s.result = *clean.FileBytes(InPlace(s.out) ? "X.QSX" : "out");
  }
  return out;
}

void Prepare(const Scenario& s, FakeOs& os) {
  os.unnamed_temp_files = s.unnamed;
  os.PutFile("X.QSX", s.input, kInputMode);
  if (s.out == Out::kExisting) os.PutFile("out", kOlder, kInputMode);
  if (s.out == Out::kLink) os.Symlink("X.QSX", "link");
  if (s.out == Out::kMirror) os.Mirror("/work", "/view");
}

std::vector<std::string> Args(const Scenario& s) {
  switch (s.out) {
    case Out::kInPlace:
      // "X.QSX" names itself by default when enciphering, and explicitly here when
      // deciphering (its saved extension is not QSX).
      return s.mode == "E" ? std::vector<std::string>{"E", s.key, "X.QSX"}
                           : std::vector<std::string>{"D", s.key, "X.QSX", "X.QSX"};
    case Out::kLink:
      return {s.mode, s.key, "X.QSX", "link"};
    case Out::kMirror:
      return {s.mode, s.key, "X.QSX", "/view/X.QSX"};
    default:
      return {s.mode, s.key, "X.QSX", "out"};
  }
}

struct Ending {
  int exit_code;
  std::string console;
  std::string input_after;
  std::uint32_t input_mode_after;
  std::optional<std::string> out_after;
  std::vector<std::string> files;
  std::vector<std::string> strays;  // files other than the input and the output
  int ended_by_signal;
  std::size_t still_locked;
  int unwiped_unlocks;
};

template <class Setup>
Ending RunWith(const Scenario& s, Setup setup) {
  FakeOs os;
  Prepare(s, os);
  setup(os);
  const auto outcome = RunTool(os, *s.build, Args(s));
  std::vector<std::string> strays;
  for (const std::string& f : os.FileNames()) {
    if (f != os.FullPath("X.QSX") && f != os.FullPath("out")) strays.push_back(f);
  }
  // A gone input reads as mode 0, which the check of its mode reports.
  return {outcome.exit_code,
          outcome.console,
          os.FileBytes("X.QSX").value_or("<gone>"),
          os.FileMode("X.QSX").value_or(0),
          os.FileBytes("out"),
          os.FileNames(),
          std::move(strays),
          os.ended_by_signal,
          os.locked.size(),
          os.unwiped_unlocks};
}

// Calls of each operation in a clean run.
std::map<IoOp, int> CleanCalls(const Scenario& s) {
  FakeOs os;
  Prepare(s, os);
  EXPECT_EQ(RunTool(os, *s.build, Args(s)).exit_code, s.exit_code);
  return os.calls;
}

// Whether the k-th close of a clean run is that of a result given up (a wrong key's), which
// is made quietly: any close of a file other than the input.
bool ClosesAResultGivenUp(const Scenario& s, int k) {
  if (s.exit_code == 0 || !Replaces(s.out)) return false;
  FakeOs os;
  Prepare(s, os);
  RunTool(os, *s.build, Args(s));
  int nth = 0;
  for (const auto& [op, about] : os.trace) {
    if (op == IoOp::kClose && ++nth == k) return about != os.FullPath("X.QSX");
  }
  return false;
}

std::string Describe(const Scenario& s) {
  static const char* const kOut[] = {"", " over another file", " in place", " through a link",
                                     " through a mirror"};
  return s.name + kOut[static_cast<int>(s.out)] + (s.unnamed ? " unnamed" : "") + " " +
         std::string(s.build->program_name);
}

// The promises of every ending: the file that the run replaces switches from its old bytes to
// the complete result in one step, and the exit code says which: 0 the result, 253 the
// result unconfirmed by the disk, any other failure code the old bytes (a process ended by a
// signal may have gone either side of it). A wrong key never replaces a file; a new output it
// leaves whole when its run ends as a complete one.
void ExpectNothingLost(const Scenario& s, const Ending& r, const std::string& what) {
  SCOPED_TRACE(Describe(s) + ": " + what);
  if (Replaces(s.out)) {
    const std::string& replaced = InPlace(s.out) ? r.input_after : r.out_after.value_or("<gone>");
    const std::string& before = InPlace(s.out) ? s.input : std::string(kOlder);
    if (r.ended_by_signal != 0) {
      EXPECT_TRUE(replaced == before || replaced == s.result) << "neither old nor new";
    } else if (r.exit_code == 0 || r.exit_code == platform::dos::kUnconfirmed) {
      EXPECT_TRUE(replaced == s.result)
          << "exit " << r.exit_code << ", yet the result is not in place";
    } else {
      EXPECT_TRUE(replaced == before) << "exit " << r.exit_code << ", yet the file changed";
    }
  }
  if (!InPlace(s.out)) {
    EXPECT_TRUE(r.input_after == s.input) << "the input changed";
  }
  if (!Replaces(s.out) && r.exit_code == s.exit_code && r.ended_by_signal == 0) {
    EXPECT_TRUE(r.out_after == s.result)
        << "exit " << r.exit_code << ", yet the output is not complete";
  }
  EXPECT_EQ(r.input_mode_after, kInputMode) << "a result in place keeps the mode it replaces";
  for (const std::string& f : r.strays) ADD_FAILURE() << "left behind: " << f;
  // However the run ended, the key and the buffer were wiped before their memory was let go.
  EXPECT_EQ(r.still_locked, 0u);
  EXPECT_EQ(r.unwiped_unlocks, 0);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(FaultSweep, EveryFailingCallOfEveryOperation) {
  // A replace that reports kUnconfirmed has put the result in place, as after a failed flush
  // of its directory.
  const std::multimap<IoOp, platform::IoCode> codes = {
      {IoOp::kOpen, 5},      {IoOp::kCreate, 3},
      {IoOp::kSize, 6},      {IoOp::kSeek, 156},
      {IoOp::kRead, 100},    {IoOp::kWrite, 101},
      {IoOp::kTruncate, 5},  {IoOp::kClose, 6},
      {IoOp::kRename, 5},    {IoOp::kRename, platform::dos::kUnconfirmed},
      {IoOp::kConsole, 160},
  };
  int driven = 0;
  for (const Scenario& s : Scenarios()) {
    const Ending clean = RunWith(s, [](FakeOs&) {});
    for (const auto& [clean_op, count] : CleanCalls(s)) {
      const IoOp op = clean_op;  // a plain variable, so that the lambda below may capture it
      const auto [first, last] = codes.equal_range(op);
      for (auto it = first; it != last; ++it) {
        const platform::IoCode code = it->second;
        for (int k = 1; k <= count; ++k) {
          const Ending r = RunWith(s, [&](FakeOs& os) { os.faults = {{op, k, code}}; });
          ++driven;
          const std::string what = Describe(s) + ": call " + std::to_string(k) + " of op " +
                                   std::to_string(static_cast<int>(op));
          ExpectNothingLost(s, r, what);
          if (op == IoOp::kClose && k == 1) {
            // The front end's test of the input: its close is not checked, nothing depends on it.
            EXPECT_EQ(r.exit_code, s.exit_code);
            continue;
          }
          if (op == IoOp::kClose && ClosesAResultGivenUp(s, k)) {
            // Made quietly on the way out: nothing depends on it.
            EXPECT_EQ(r.exit_code, s.exit_code) << what;
            continue;
          }
          if (op == IoOp::kConsole && r.exit_code == s.exit_code) {
            // The lines after the result stood (which ExpectNothingLost has checked) are lost,
            // and the run keeps its code for it: a run's closing line, or the rest of a wrong
            // key's report once its new output is written.
            if (s.exit_code == 0) {
              EXPECT_FALSE(Has(r.console, s.ending)) << what;
            } else {
              EXPECT_TRUE(clean.console.starts_with(r.console)) << what;
              EXPECT_LT(r.console.size(), clean.console.size()) << what;
            }
            continue;
          }
          EXPECT_EQ(r.exit_code, code) << what;
          // A run that stops on its own writes its message before the trap's report, which
          // the console may fail in.
          if (s.exit_code == 0 || op != IoOp::kConsole) {
            EXPECT_FALSE(Has(r.console, s.ending)) << what;
          }
          if (code == platform::dos::kUnconfirmed) {
            const std::string shown = InPlace(s.out) ? Args(s).back() : "out";
            EXPECT_TRUE(r.console.ends_with("\r\nFile " + shown +
                                            " is in place, but the disk did not confirm it!\r\n" +
                                            HaltReport(253, "Not defined!")))
                << what << r.console;
          } else if (op == IoOp::kOpen && k == 1) {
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
  }
  RecordProperty("fault_cases", driven);
  EXPECT_GT(driven, 100);
}

TEST(FaultSweep, DiskFullAtEveryPoint) {
  int driven = 0;
  for (const Scenario& s : Scenarios()) {
    // The disk holds the input and then a little more each time.
    int full = 0;
    for (const std::int64_t extra :
         std::initializer_list<std::int64_t>{0, 1, 7, 8, 4096, kChunkBytes - 1, kChunkBytes,
                                             kChunkBytes + 1, 2 * kChunkBytes - 1, 99999, 100003}) {
      const Ending r = RunWith(s, [&](FakeOs& os) {
        os.disk_space = static_cast<std::int64_t>(s.input.size()) + extra;
      });
      ++driven;
      ExpectNothingLost(s, r, "room " + std::to_string(extra));
      if (r.exit_code == s.exit_code) continue;  // the whole output fitted
      ++full;
      EXPECT_EQ(r.exit_code, 101);
      EXPECT_TRUE(Has(r.console, "\r\n\r\nUnable to write Disk: Check for Disk Full...\r\n" +
                                     HaltReport(101, "Disk write error ")));
    }
    // No room beyond the input is too little for any output: the disk did fill.
    EXPECT_GT(full, 0) << Describe(s);
  }
  RecordProperty("disk_full_cases", driven);
}

TEST(FaultSweep, ShortWritesAndReadsOfEverySizeGiveTheSameFile) {
  for (const Scenario& s : Scenarios()) {
    const Ending clean = RunWith(s, [](FakeOs&) {});
    for (const bool reads : {false, true}) {
      for (std::uint32_t most : {1u, 3u, 4u, 8u, 1000u, 45055u}) {
        const Ending r =
            RunWith(s, [&](FakeOs& os) { (reads ? os.max_read : os.max_write) = most; });
        EXPECT_EQ(r.exit_code, s.exit_code) << (reads ? "reads of " : "writes of ") << most;
        EXPECT_TRUE(r.files == clean.files) << (reads ? "reads of " : "writes of ") << most;
      }
    }
  }
}

TEST(FaultSweep, UserBreakAtEveryCheck) {
  int driven = 0;
  for (const Scenario& s : Scenarios()) {
    FakeOs counting;
    Prepare(s, counting);
    ASSERT_EQ(RunTool(counting, *s.build, Args(s)).exit_code, s.exit_code);
    bool stood = false;  // a break no longer stops the run once its result stands
    for (int k = 1; k <= counting.break_checks() + 1; ++k) {
      const Ending r = RunWith(s, [&](FakeOs& os) {
        os.break_at_check = k;
        os.break_offset = 0x1234;
      });
      ++driven;
      const std::string what = "break at check " + std::to_string(k);
      ExpectNothingLost(s, r, what);
      if (r.exit_code == s.exit_code) {
        stood = true;
        EXPECT_TRUE(Has(r.console, s.ending)) << Describe(s) << " " << what;
        continue;
      }
      EXPECT_FALSE(stood) << Describe(s) << ": " << what << " stopped a run whose result stood";
      EXPECT_EQ(r.exit_code, 255);
      if (s.build == &app::kQsh86) {
        EXPECT_TRUE(
            r.console.ends_with("\r\nProgram halted!\r\nError 255 = Ctrl-Break pressed \r\n"));
      } else {
        EXPECT_TRUE(r.console.ends_with(
            "\r\nProgram halted!\r\nYou pressed Ctrl-C\r\nRuntime error 0 at 0:4660.\r\n"));
      }
    }
    EXPECT_TRUE(stood) << Describe(s);
  }
  RecordProperty("break_cases", driven);
  EXPECT_GT(driven, 40);
}

TEST(FaultSweep, RequestToEndAtEveryCheck) {
  int driven = 0;
  int after_result = 0;
  for (const Scenario& s : Scenarios()) {
    FakeOs counting;
    Prepare(s, counting);
    const Ending clean = RunWith(s, [](FakeOs&) {});
    ASSERT_EQ(RunTool(counting, *s.build, Args(s)).exit_code, s.exit_code);
    bool stood = false;
    for (int k = 1; k <= counting.end_checks(); ++k) {
      const int signal = k % 2 == 0 ? 15 : 1;  // SIGTERM, SIGHUP
      const Ending r = RunWith(s, [&](FakeOs& os) {
        os.end_signal_at_check = k;
        os.end_signal = signal;
      });
      if (r.ended_by_signal == 0) {
        // Once the run is past its last stop, it does what it was asked: the ending of a
        // clean run, its closing lines included.
        stood = true;
        ++after_result;
        EXPECT_EQ(r.exit_code, s.exit_code) << Describe(s) << " check " << k;
        EXPECT_EQ(r.console, clean.console) << Describe(s) << " check " << k;
        ExpectNothingLost(s, r, "request to end after the result, check " + std::to_string(k));
        continue;
      }
      EXPECT_FALSE(stood) << Describe(s) << ": check " << k << " ended a run whose result stood";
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
  EXPECT_GT(after_result, 0);
}

// An unconfirmed result keeps its code when the console fails during its report: any other
// code would say that the old file is as it was.
TEST(FaultSweep, AnUnconfirmedResultKeepsItsCodeWhateverTheConsoleDoes) {
  for (const Scenario& s : Scenarios()) {
    if (!Replaces(s.out) || s.exit_code != 0) continue;  // a wrong key replaces nothing
    FakeOs counting;
    Prepare(s, counting);
    counting.faults = {{IoOp::kRename, 1, platform::dos::kUnconfirmed}};
    ASSERT_EQ(RunTool(counting, *s.build, Args(s)).exit_code, 253) << Describe(s);
    const int before = counting.CallOf(IoOp::kConsole, "did not confirm");
    ASSERT_GT(before, 0);
    for (int k = before; k <= counting.calls[IoOp::kConsole]; ++k) {
      const Ending r = RunWith(s, [&](FakeOs& os) {
        os.faults = {{IoOp::kRename, 1, platform::dos::kUnconfirmed}, {IoOp::kConsole, k, 160}};
      });
      ExpectNothingLost(s, r, "console call " + std::to_string(k) + " fails");
      EXPECT_EQ(r.exit_code, 253) << Describe(s) << " console call " << k;
    }
  }
}

// A temporary file whose name cannot be removed after a failure is left with nothing in it,
// private, and the report names it.
TEST(FaultSweep, ATemporaryFileThatCannotBeRemovedIsLeftEmpty) {
  int driven = 0;
  for (const Scenario& s : Scenarios()) {
    if (!Replaces(s.out) || s.unnamed) continue;
    const int writes = CleanCalls(s).at(IoOp::kWrite);
    // The rename refused, and a write failing in the middle of the body.
    for (const FakeOs::Fault& failure :
         {FakeOs::Fault{IoOp::kRename, 1, 5}, FakeOs::Fault{IoOp::kWrite, writes / 2, 101}}) {
      FakeOs os;
      Prepare(s, os);
      os.faults = {failure, {IoOp::kRemove, 1, 5}, {IoOp::kRemove, 2, 5}};
      const auto outcome = RunTool(os, *s.build, Args(s));
      ++driven;
      const std::string what =
          Describe(s) + " failing op " + std::to_string(static_cast<int>(failure.op));
      // A wrong key renames nothing: its run gives the result up and ends with its own code.
      const bool renames = failure.op != IoOp::kRename || s.exit_code == 0;
      EXPECT_EQ(outcome.exit_code, renames ? failure.code : s.exit_code) << what;
      std::vector<std::string> left;
      for (const std::string& f : os.FileNames()) {
        if (f.find(".qsh-") != std::string::npos) left.push_back(f);
      }
      ASSERT_EQ(left.size(), 1u) << what;
      EXPECT_EQ(os.FileBytes(left[0]), "") << what;
      EXPECT_EQ(os.FileMode(left[0]), 0600u) << what;
      // Named as the run knows it: through a mirror, the mirror's name.
      const std::string seen = s.out == Out::kMirror ? "/view" + left[0].substr(5) : left[0];
      EXPECT_TRUE(Has(outcome.console, "\r\nThe empty file " + seen + " could not be removed.\r\n"))
          << what << outcome.console;
      const std::string kept = *os.FileBytes(InPlace(s.out) ? "X.QSX" : "out");
      EXPECT_TRUE(kept == (InPlace(s.out) ? s.input : std::string(kOlder))) << what;
    }
  }
  EXPECT_GT(driven, 10);
}

TEST(FaultSweep, RequestToEndDuringAFailureReport) {
  // The trap's report is cut off as well: the request is taken at its next line.
  const std::string report = HaltReport(101, "Disk write error ");
  for (const Scenario& s : Scenarios()) {
    FakeOs counting;
    Prepare(s, counting);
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
