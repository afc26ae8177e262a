// The errno mapping against the list the manual gives its readers: every errno the manual
// names maps to the number it states, and every other one to what the operation's failure is.
#include "platform/linux/errno_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace qsh::platform {
namespace {

constexpr IoOp kAllOps[] = {IoOp::kOpen,   IoOp::kCreate, IoOp::kRead,     IoOp::kWrite,
                            IoOp::kSeek,   IoOp::kSize,   IoOp::kTruncate, IoOp::kClose,
                            IoOp::kRename, IoOp::kRemove, IoOp::kConsole};

// "ENOTDIR, ENAMETOOLONG, ELOOP 3;" lines of the manual's exit status section, by name.
std::map<std::string, IoCode> ManualList() {
  std::ifstream page(QSH_SOURCE_DIR "/docs/man/QSH-386.1");
  std::stringstream text;
  text << page.rdbuf();
  std::map<std::string, IoCode> listed;
  const std::regex line(R"(^((?:E[A-Z0-9]+, )*E[A-Z0-9]+) (\d+)(?: \(.*\))?;$)");
  std::string row;
  while (std::getline(text, row)) {
    std::smatch m;
    if (!std::regex_match(row, m, line)) continue;
    std::stringstream names(m[1].str());
    for (std::string name; std::getline(names >> std::ws, name, ',');) {
      listed[name] = static_cast<IoCode>(std::stoi(m[2].str()));
    }
  }
  return listed;
}

// The failure of an operation that no row names.
IoCode Unlisted(IoOp op) {
  switch (op) {
    case IoOp::kRead:
      return 100;
    case IoOp::kWrite:
    case IoOp::kConsole:
      return 101;
    default:
      return 162;
  }
}

TEST(DosCodeFromErrno, IsTheManualsList) {
  const std::map<std::string, IoCode> listed = ManualList();
  ASSERT_GE(listed.size(), 25u) << "the manual's list was not found";
  std::set<std::string> seen;
  for (int err = 1; err < 200; ++err) {
    const char* name = strerrorname_np(err);
    if (name == nullptr) continue;
    seen.insert(name);
    const auto it = listed.find(name);
    for (IoOp op : kAllOps) {
      SCOPED_TRACE(testing::Message() << name << ", op " << static_cast<int>(op));
      EXPECT_EQ(DosCodeFromErrno(err, op), it != listed.end() ? it->second : Unlisted(op));
    }
  }
  // Every name the manual gives is an errno of this system.
  for (const auto& [name, code] : listed) EXPECT_TRUE(seen.contains(name)) << name;
  for (IoOp op : kAllOps) EXPECT_EQ(DosCodeFromErrno(100000, op), Unlisted(op));
}

}  // namespace
}  // namespace qsh::platform
