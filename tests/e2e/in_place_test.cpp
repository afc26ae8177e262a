// In place through every name a file has: its default name, another spelling, a hard link,
// symbolic links near, far and chained (where the system has links). The same body for each
// system's tools (system.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/system.h"
#include "e2e/tool_runner.h"

namespace qsh::e2e {
namespace {

constexpr const char* kKey = "Long_Phrase_Here";

using InPlace = SystemToolTest;

TEST_P(InPlace, ThroughEveryNameOfTheInput) {
  const auto run = [&](const std::vector<std::string>& args, const std::string& cwd) {
    const Result r = tool().Run(args, cwd);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.exit_code == 0;
  };
  const auto local = system().local;
  const bool links = system().links;
  TempDir dir;
  const std::string plain = Pattern(70000, 4);
  WriteFile(dir / "X.QSX", plain);
  std::filesystem::create_directory(dir / "other");
  if (links) {
    ASSERT_EQ(symlink("X.QSX", (dir / "sym").c_str()), 0);
    ASSERT_EQ(symlink("sym", (dir / "chain").c_str()), 0);
    ASSERT_EQ(symlink("../X.QSX", (dir / "other/far").c_str()), 0);
  }
  // Where the system has no links, the file that was the hard link's is a file of its own.
  ASSERT_EQ(link((dir / "X.QSX").c_str(), (dir / "HARD").c_str()), 0);
  // The default name of X.QSX is X.QSX itself.
  ASSERT_TRUE(run({"E", kKey, "X.QSX"}, dir.path()));
  EXPECT_EQ(ReadFile(dir / "X.QSX").size(), 70024u);
  // The other name of the file as it was keeps the old bytes: the result is a new file.
  EXPECT_TRUE(ReadFile(dir / "HARD") == plain);
  ASSERT_TRUE(run({"D", kKey, "X.QSX", local("./X.QSX")}, dir.path()));
  EXPECT_TRUE(ReadFile(dir / "X.QSX") == plain);
  std::vector<std::string> names = {"HARD", "X.QSX", "other"};
  if (links) {
    // Through symbolic links, near, far and chained: the file they lead to is the one
    // enciphered, in its own directory, every link stays a link, and nothing else is made.
    names = {"HARD", "X.QSX", "chain", "other", "sym"};
    for (const std::string name : {"sym", "chain", "other/far"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(run({"E", kKey, local(name), local(name)}, dir.path()));
      EXPECT_TRUE(IsCipherOf(ReadFile(dir / "X.QSX"), plain));
      ASSERT_TRUE(run({"D", kKey, local(name), local(name)}, dir.path()));
      EXPECT_TRUE(ReadFile(dir / "X.QSX") == plain);
      for (const char* link : {"sym", "chain", "other/far"}) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << link;
      }
      EXPECT_EQ(Listing(dir.path()), names);
      EXPECT_EQ(Listing(dir / "other"), std::vector<std::string>{"far"});
    }
    // The default name reached through a link: the link's file gets the result.
    ASSERT_EQ(symlink("X.QSX", (dir / "L.QSX").c_str()), 0);
    ASSERT_TRUE(run({"E", kKey, "L.QSX"}, dir.path()));
    EXPECT_TRUE(IsCipherOf(ReadFile(dir / "X.QSX"), plain));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "L.QSX"));
    ASSERT_TRUE(run({"D", kKey, "X.QSX", "BACK"}, dir.path()));
    EXPECT_TRUE(ReadFile(dir / "BACK") == plain);
    names.push_back("L.QSX");
  }
  // The hard link still holds the first bytes; the output named through its full name is
  // the input.
  ASSERT_TRUE(run({"E", kKey, "HARD", system().full(dir / "HARD")}, dir.path()));
  EXPECT_TRUE(IsCipherOf(ReadFile(dir / "HARD"), plain));
  ASSERT_TRUE(run({"D", kKey, "HARD", "BACK"}, dir.path()));
  EXPECT_TRUE(ReadFile(dir / "BACK") == plain);
  // Nothing temporary is left behind.
  names.push_back("BACK");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Listing(dir.path()), names);
}

QSH_E2E_INSTANTIATE(InPlace);

}  // namespace
}  // namespace qsh::e2e
