// The split of a Windows command line, by the rules of CommandLineToArgvW (the Windows build
// checks ForgetArgument, which blanks one span, against the system's own split).
#include "platform/argument_spans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf16.h"

namespace qsh::platform {
namespace {

std::vector<std::string> Arguments(const std::string& line) {
  const std::u16string wide(line.begin(), line.end());
  std::vector<std::string> args;
  for (const auto& [begin, end] : ArgumentSpans(wide))
    args.push_back(line.substr(begin, end - begin));
  return args;
}

TEST(ArgumentSpans, SplitAsWindowsSplitsItsCommandLine) {
  struct Case {
    std::string line;
    std::vector<std::string> args;  // quotes and backslashes as in the line
  } const cases[] = {
      {"p.exe E key in.txt", {"p.exe", "E", "key", "in.txt"}},
      {"p   E  key  ", {"p", "E", "key"}},
      {"p\tE\tkey", {"p", "E", "key"}},
      {"p E", {"p", "E"}},
      {"p", {"p"}},
      // The program's name ends at its closing quote; backslashes there are a path's.
      {"\"C:\\a b\\p.exe\" E \"my key\" in", {"\"C:\\a b\\p.exe\"", "E", "\"my key\"", "in"}},
      {"\"C:\\a b\\\" E", {"\"C:\\a b\\\"", "E"}},
      // Quoting opens and closes inside an argument.
      {"p a\"b c\"d e", {"p", "a\"b c\"d", "e"}},
      {"p \"\" x", {"p", "\"\"", "x"}},
      {"p \"a b", {"p", "\"a b"}},  // never closed: to the end
      // A quote after an odd run of backslashes stands for itself; after an even one it quotes.
      {"p E a\\\"b\\\\ c", {"p", "E", "a\\\"b\\\\", "c"}},
      {"p a\\\\\\\"b c", {"p", "a\\\\\\\"b", "c"}},
      {"p k\\\\\"q r\" s", {"p", "k\\\\\"q r\"", "s"}},
      // Of a run of quotes, every third stands for itself: here quoting is open at the blank.
      {"p E \"x\"\"y\" z", {"p", "E", "\"x\"\"y\" z"}},
      {"p \"a\"\"\"b c", {"p", "\"a\"\"\"b c"}},
      {"p \"a\"\"b c", {"p", "\"a\"\"b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Arguments(c.line), c.args);
  }
}

}  // namespace
}  // namespace qsh::platform
