// The committed refusal vectors (tests/vectors/refusals): cipher files a reader must refuse,
// each stating its exit code and message line. Both builds refuse every one the same way and
// make no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/fake_os.h"
#include "support/program.h"
#include "support/reports.h"
#include "trap/error_trap.h"

namespace qsh {
namespace {

using testing::FakeOs;
using testing::HaltReport;
using testing::RunTool;

struct Refusal {
  std::string path;
  std::map<std::string, std::string> fields;
  std::string bytes;
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<Refusal> LoadRefusals() {
  std::vector<Refusal> all;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(QSH_TEST_VECTORS) + "/refusals")) {
    if (entry.path().extension() != ".txt") continue;
    Refusal r{entry.path().string(), {}, {}};
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const std::size_t eq = line.find(" = ");
      const std::size_t bare = line.find(" =");
      if (eq != std::string::npos) {
        r.fields[line.substr(0, eq)] = line.substr(eq + 3);
      } else if (bare != std::string::npos) {
        r.fields[line.substr(0, bare)] = "";  // an empty value
      }
    }
    r.bytes = FromHex(r.fields["file"]);
    all.push_back(r);
  }
  std::sort(all.begin(), all.end(),
            [](const Refusal& a, const Refusal& b) { return a.path < b.path; });
  return all;
}

TEST(RefusalVectors, EveryCommittedRefusalIsRefusedAsItStates) {
  const std::vector<Refusal> refusals = LoadRefusals();
  ASSERT_GE(refusals.size(), 25u) << "tests/vectors/refusals not found";
  for (const Refusal& r : refusals) {
    for (const auto* build : {&platform::kQsh386, &platform::kQsh86}) {
      SCOPED_TRACE(r.path + " " + std::string(build->program_name));
      FakeOs os;
      os.AddDir("/work/sub");
      os.cwd = "/work/sub";  // a parent directory that a crafted name could reach
      os.PutFile(r.fields.at("name"), r.bytes);
      std::vector<std::string> args{"D", "Long_Phrase_Here", r.fields.at("name")};
      if (r.fields.at("output") != "-") args.push_back(r.fields.at("output"));
      const std::vector<std::string> before = os.FileNames();
      const auto outcome = RunTool(os, *build, args);
      const int exit = std::stoi(r.fields.at("exit"));
      EXPECT_EQ(outcome.exit_code, exit);
      const std::string line = r.fields.at("message") + "\r\n";
      EXPECT_NE(outcome.console.find("\n" + line), std::string::npos) << outcome.console;
      EXPECT_TRUE(outcome.console.ends_with(line + HaltReport(exit, trap::ErrorText(exit))));
      EXPECT_EQ(os.FileNames(), before) << "a refusal makes no file";
      EXPECT_EQ(os.FileBytes(r.fields.at("name")), r.bytes);
      EXPECT_EQ(os.OpenHandles(), 0);
    }
  }
}

}  // namespace
}  // namespace qsh
