// The committed refusal vectors (tests/vectors/refusals): cipher files a reader must refuse,
// each stating its exit code and message line. Both builds refuse every one the same way and
// make no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/profiles.h"
#include "support/fake_os.h"
#include "support/program.h"
#include "support/reports.h"
#include "support/vectors.h"
#include "trap/error_trap.h"

namespace qsh {
namespace {

using testing::FakeOs;
using testing::HaltReport;
using testing::LoadVectors;
using testing::RunTool;
using testing::Vector;

TEST(RefusalVectors, EveryCommittedRefusalIsRefusedAsItStates) {
  const std::vector<Vector> refusals = LoadVectors(std::string(QSH_TEST_VECTORS) + "/refusals");
  ASSERT_GE(refusals.size(), 25u) << "tests/vectors/refusals not found";
  for (const Vector& r : refusals) {
    ASSERT_FALSE(r.expect.success) << r.path;
    for (const auto* build : {&app::kQsh386, &app::kQsh86}) {
      SCOPED_TRACE(r.path + " " + std::string(build->program_name));
      FakeOs os;
      os.AddDir("/work/sub");
      os.cwd = "/work/sub";  // a parent directory that a crafted name could reach
      os.PutFile(r.Field("name"), r.Payload());
      std::vector<std::string> args{"D", r.Has("key") ? r.Field("key") : "Long_Phrase_Here",
                                    r.Field("name")};
      if (r.Field("output") != "-") args.push_back(r.Field("output"));
      const std::vector<std::string> before = os.FileNames();
      const auto outcome = RunTool(os, *build, args);
      const int exit = r.expect.exit_code;
      EXPECT_EQ(outcome.exit_code, exit);
      const std::string line = r.expect.message + "\r\n";
      EXPECT_NE(outcome.console.find("\n" + line), std::string::npos) << outcome.console;
      EXPECT_TRUE(outcome.console.ends_with(line + HaltReport(exit, trap::ErrorText(exit))));
      EXPECT_EQ(os.FileNames(), before) << "a refusal makes no file";
      EXPECT_EQ(os.FileBytes(r.Field("name")), r.Payload());
      EXPECT_EQ(os.OpenHandles(), 0);
    }
  }
}

}  // namespace
}  // namespace qsh
