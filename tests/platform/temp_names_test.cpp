// Temporary names, as every system makes them: hidden beside the file they stand in for, cut
// in whole characters to fit one name component as the system counts it.
#include "platform/temp_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/utf16.h"

namespace qsh::platform {
namespace {

constexpr NameRules kBytes{"/", 255, SIZE_MAX};        // as Linux counts
constexpr NameRules kUnitsAndBytes{"\\/:", 255, 255};  // as Windows and Wine's names count
constexpr NameRules kUnits{"\\/:", SIZE_MAX, 255};     // UTF-16 units alone

std::string Times(std::size_t n, std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::size_t Units(const std::string& utf8) {
  std::u16string wide;
  Utf16FromUtf8(utf8, wide);
  return wide.size();
}

TEST(TempNames, StandHiddenBesideTheirFileWithARandomEnd) {
  struct Case {
    std::string near;
    const NameRules* rules;
    std::uint64_t random;
    std::string expected;
  } const cases[] = {
      {"/a/b/out.txt", &kBytes, 0, "/a/b/.out.txt.qsh-000000"},
      {"out.txt", &kBytes, 1, ".out.txt.qsh-100000"},
      {"/out", &kBytes, 35 + 36 * 10, "/.out.qsh-za0000"},
      // Only the six lowest digits count.
      {"x", &kBytes, 2176782336u + 5, ".x.qsh-500000"},
      {"C:out.txt", &kUnitsAndBytes, 0, "C:.out.txt.qsh-000000"},
      {"dir\\sub/out", &kUnitsAndBytes, 0, "dir\\sub/.out.qsh-000000"},
      {"dir\\sub\\out", &kUnitsAndBytes, 0, "dir\\sub\\.out.qsh-000000"},
      // A backslash is a name's own character where the system says so.
      {"dir/a\\b", &kBytes, 0, "dir/.a\\b.qsh-000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.near);
    EXPECT_EQ(TempNameBeside(c.near, *c.rules, c.random), c.expected);
  }
}

// The base is cut to what one component leaves beside the 12 characters a hidden name adds,
// never inside a character, as each system counts: Linux in bytes, Windows in UTF-16 units
// and, for Wine's Unix names, in bytes too.
TEST(TempNames, TheBaseIsCutInWholeCharactersToFitOneComponent) {
  struct Case {
    const char* what;
    std::string base;
    const NameRules* rules;
    std::string kept;
  } const cases[] = {
      {"short", "out.txt", &kBytes, "out.txt"},
      {"longest", Times(255, "L"), &kBytes, Times(243, "L")},
      {"two-byte at the edge", Times(242, "a") + "\xC3\xA9", &kBytes, Times(242, "a")},
      {"two-byte fits", Times(241, "a") + "\xC3\xA9", &kBytes, Times(241, "a") + "\xC3\xA9"},
      {"three-byte, bytes", Times(100, "\xE6\x97\xA5"), &kBytes, Times(81, "\xE6\x97\xA5")},
      {"three-byte, Wine's bytes", Times(100, "\xE6\x97\xA5"), &kUnitsAndBytes,
       Times(81, "\xE6\x97\xA5")},
      {"pair at the edge", Times(242, "a") + "\xF0\x9F\x98\x80", &kUnitsAndBytes, Times(242, "a")},
      {"pair fits", Times(239, "a") + "\xF0\x9F\x98\x80", &kUnitsAndBytes,
       Times(239, "a") + "\xF0\x9F\x98\x80"},
      {"pairs, units alone", Times(130, "\xF0\x9F\x98\x80"), &kUnits,
       Times(121, "\xF0\x9F\x98\x80")},
      {"three-byte, units alone", Times(300, "\xE6\x97\xA5"), &kUnits, Times(243, "\xE6\x97\xA5")},
      {"pairs, units and bytes", Times(130, "\xF0\x9F\x98\x80"), &kUnitsAndBytes,
       Times(60, "\xF0\x9F\x98\x80")},
      {"pairs by bytes", Times(130, "\xF0\x9F\x98\x80"), &kBytes, Times(60, "\xF0\x9F\x98\x80")},
      // Linux names need be no UTF-8: a stray byte is a character of its own.
      {"stray bytes", Times(300, "\xFF"), &kBytes, Times(243, "\xFF")},
      {"cut sequence", Times(242, "a") + "\xE6\x97", &kBytes, Times(242, "a") + "\xE6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = TempNameBeside("dir/" + c.base, *c.rules, 0);
    EXPECT_EQ(name, "dir/." + c.kept + ".qsh-000000");
    const std::string component = name.substr(4);
    EXPECT_LE(component.size(), c.rules->component_bytes);
    EXPECT_LE(Units(component), c.rules->component_units);
  }
}

TEST(TempNames, AFreshNameIsTriedUntilOneIsFreeOrTheTriesRunOut) {
  struct Case {
    int taken;        // names found taken before the answer
    IoCode answer;    // what make answers after them
    IoCode expected;  // what the search answers
    int tries;
  } const cases[] = {
      {0, dos::kOk, dos::kOk, 1},
      {3, dos::kOk, dos::kOk, 4},
      {2, dos::kAccessDenied, dos::kAccessDenied, 3},  // any other failure ends the search
      {kTempNameTries - 1, dos::kOk, dos::kOk, kTempNameTries},
      {1000, dos::kOk, dos::kFileExists, kTempNameTries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    std::uint64_t random = 0;
    std::vector<std::string> tried;
    std::string name;
    const IoCode code = MakeUnderFreshName(
        "/d/f", kBytes, [&] { return random++; },
        [&](const std::string& candidate) {
          tried.push_back(candidate);
          return static_cast<int>(tried.size()) <= c.taken ? dos::kFileExists : c.answer;
        },
        name);
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(static_cast<int>(tried.size()), c.tries);
    EXPECT_EQ(name, tried.back());
    std::sort(tried.begin(), tried.end());
    EXPECT_EQ(std::unique(tried.begin(), tried.end()), tried.end()) << "each try a fresh name";
  }
}

}  // namespace
}  // namespace qsh::platform
