/*
 * Pins how a path is taken apart into directory, name and extension within a profile's capacities,
 * and checks the helpers that cut text at character bounds, raise ASCII letters and tidy slashes
 * and dots. One table pairs paths with profiles to show what gets cut; a second holds the profile
 * fixed and varies the separators. A further test builds paths of many lengths and checks bounds
 * rather than listed results, reaching combinations the tables leave out. The paths are plain
 * strings, and no test sets up a file for them.
 */
#include "platform/names.h"

#include <gtest/gtest.h>

#include <string>

#include "app/profiles.h"
#include "platform/runtime/split_name.h"

namespace qsh::platform {
namespace {

using app::kQsh386;
using app::kQsh86;

// The expected parts keep their punctuation: dir ends in its separator unless it was cut, and ext
// starts with its dot. A name without a dot therefore has an empty ext, while "notes." has ".".
struct SplitCase {
  std::string path;
  // Dereferenced without a check, so each row must point at a profile.
  const Profile* profile;
  std::string dir;
  std::string name;
  std::string ext;
};

// 202 characters: too long for the 16-bit directory, which keeps 67, yet whole under the 386
// profile when a short file name follows. It must stay defined above the table, whose rows copy
// from it during start-up.
const std::string kLongDir = "/" + std::string(200, 'd') + "/";

// Rows with the same path under both profiles show that splitting comes before cutting:
// "archive.tar.gz" splits at its last dot, and only then does "archive.tar" shrink to the eight
// bytes "archive.". In the 250-character row, name and extension take 254 bytes, which leaves the
// directory one byte, its leading slash.
const SplitCase kSplitCases[] = {
    {"/home/ann/report.txt", &kQsh386, "/home/ann/", "report", ".txt"},
    {"/home/ann/report.txt", &kQsh86, "/home/ann/", "report", ".txt"},
    {"report.txt", &kQsh86, "", "report", ".txt"},
    {"/a/verylongname.text", &kQsh86, "/a/", "verylong", ".tex"},
    {"/a/verylongname.text", &kQsh386, "/a/", "verylongname", ".text"},
    {"/a/archive.tar.gz", &kQsh386, "/a/", "archive.tar", ".gz"},
    {"/a/archive.tar.gz", &kQsh86, "/a/", "archive.", ".gz"},
    {"/home/ann/.bashrc", &kQsh386, "/home/ann/", "", ".bashrc"},
    {"/home/ann/.bashrc", &kQsh86, "/home/ann/", "", ".bas"},
    {"/home/ann/README", &kQsh86, "/home/ann/", "README", ""},
    {"/home/ann/notes.", &kQsh86, "/home/ann/", "notes", "."},
    {"/v1.2/readme", &kQsh386, "/v1.2/", "readme", ""},  // a dot in the directory is no extension
    {"/", &kQsh386, "/", "", ""},
    // A long Linux directory never costs the file its own name.
    {kLongDir + "report.txt", &kQsh86, kLongDir.substr(0, 67), "report", ".txt"},
    {kLongDir + "report.txt", &kQsh386, kLongDir, "report", ".txt"},
    // The full path's capacity goes to name and extension first.
    {kLongDir + std::string(250, 'n') + ".txt", &kQsh386, kLongDir.substr(0, 1),
     std::string(250, 'n'), ".txt"},
    {kLongDir + std::string(300, 'n') + ".txt", &kQsh386, "", std::string(255, 'n'), ".txt"},
    // The cuts never split a UTF-8 character: it goes whole or not at all.
    {"/a/abcdefg\xC3\xA9.txt", &kQsh86, "/a/", "abcdefg", ".txt"},
    {"/a/abcdef\xC3\xA9.txt", &kQsh86, "/a/", "abcdef\xC3\xA9", ".txt"},
    {"/a/r.\xC3\xA9\xC3\xA9", &kQsh86, "/a/", "r", ".\xC3\xA9"},
    {"/a/r.ab\xC3\xA9", &kQsh86, "/a/", "r", ".ab"},
    {"/a/r.a\xE2\x82\xAC", &kQsh86, "/a/", "r", ".a"},
    {"/a/abcdefg\xE9.txt", &kQsh86, "/a/", "abcdefg\xE9", ".txt"},  // not UTF-8: by bytes
    {"/" + std::string(254, 'n') + "\xC3\xA9", &kQsh386, "/", std::string(254, 'n'), ""},
};

TEST(WholeCharacters, CutsBeforeTheFirstCharacterThatDoesNotFitWhole) {
  struct Case {
    std::string_view text;
    // Both count bytes, not characters. With max 2, "a\xC3\xA9" keeps 1, because the two-byte
    // character would end at byte 3. In "\xC3\xC3\xA9" the first byte begins no valid sequence and
    // counts alone, so the pair after it no longer fits.
    std::size_t max, kept;
  } const cases[] = {
      {"abc", 2, 2},
      {"a\xC3\xA9", 2, 1},
      {"a\xC3\xA9", 3, 3},
      {"\xF0\x9F\x98\x80", 3, 0},
      {"\xF0\x9F\x98\x80", 4, 4},
      {"\xC3\xC3\xA9", 2, 1},
      {"\xC3", 1, 1},
      {"", 5, 0},
      {"\xE2\x82", 3, 2},  // broken: bytes
  };
  for (const Case& c : cases) EXPECT_EQ(WholeCharacters(c.text, c.max), c.kept) << c.text;
}

TEST(SplitName, TakesNameAndExtensionFromTheWholePathThenCuts) {
  for (const SplitCase& c : kSplitCases) {
    // Some paths appear once for each profile, so the path alone would not identify a failing row.
    SCOPED_TRACE(c.profile->program_name);
    SCOPED_TRACE(c.path);
    const NameParts parts = SplitName(c.path, *c.profile);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.ext, c.ext);
  }
}

// Carries no profile: these rows run under the 386 one, whose capacities they stay within, so a
// mismatch points to separators or drive handling rather than a cut.
struct StyledCase {
  std::string path;
  PathStyle style;
  std::string dir;
  std::string name;
  std::string ext;
};

const StyledCase kStyledCases[] = {
    {"C:\\DOCS\\REPORT.TXT", PathStyle::kWindows, "C:\\DOCS\\", "REPORT", ".TXT"},
    {"C:/docs/report.txt", PathStyle::kWindows, "C:/docs/", "report", ".txt"},
    {"C:\\docs/sub\\report.txt", PathStyle::kWindows, "C:\\docs/sub\\", "report", ".txt"},
    {"C:REPORT.TXT", PathStyle::kWindows, "C:", "REPORT", ".TXT"},
    {"c:.profile", PathStyle::kWindows, "c:", "", ".profile"},
    {"C:\\", PathStyle::kWindows, "C:\\", "", ""},
    {"\\\\server\\share\\a.b", PathStyle::kWindows, "\\\\server\\share\\", "a", ".b"},
    {"\\\\?\\C:\\long\\x.y", PathStyle::kWindows, "\\\\?\\C:\\long\\", "x", ".y"},
    {"C:\\v1.2\\readme", PathStyle::kWindows, "C:\\v1.2\\", "readme", ""},
    {"1:x.y", PathStyle::kWindows, "", "1:x", ".y"},  // no drive letter: an ordinary name
    // On Linux a backslash and a colon belong to the name.
    {"/home/ann/C:\\DOCS\\REPORT.TXT", PathStyle::kPosix, "/home/ann/", "C:\\DOCS\\REPORT", ".TXT"},
    {"C:REPORT.TXT", PathStyle::kPosix, "", "C:REPORT", ".TXT"},
    {"/a\\b.c\\d", PathStyle::kPosix, "/", "a\\b", ".c\\d"},
};

TEST(SplitName, KnowsTheSeparatorsAndDrivesOfEachPathStyle) {
  for (const StyledCase& c : kStyledCases) {
    SCOPED_TRACE(c.path);
    const NameParts parts = SplitName(c.path, kQsh386, c.style);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.ext, c.ext);
  }
  // The 16-bit build's limits are the same whatever the style.
  const NameParts dos = SplitName("C:\\DOCS\\VERYLONGNAME.TEXT", kQsh86, PathStyle::kWindows);
  // The drive and both backslashes count toward the directory, 8 characters here, so it stays
  // whole while the 12-letter name drops to 8 and ".TEXT" to 4 with its dot.
  EXPECT_EQ(dos.dir, "C:\\DOCS\\");
  EXPECT_EQ(dos.name, "VERYLONG");
  EXPECT_EQ(dos.ext, ".TEX");
}

TEST(SplitName, StaysWithinEveryCapacityOfTheProfile) {
  for (const Profile* profile : {&kQsh86, &kQsh386}) {
    // The slash added below makes each directory one longer: 66 fills the 16-bit limit of 67
    // exactly, and 67 is the first to exceed it.
    for (std::size_t dir_len : {1u, 66u, 67u, 68u, 250u, 400u}) {
      // 8 and 9 straddle the 16-bit name limit. At 127, name, dot and extension come to 127 + 1 +
      // 127 = 255 bytes, the longest component Linux file systems commonly allow.
      for (std::size_t name_len : {0u, 8u, 9u, 100u, 127u}) {  // names Linux can hold
        const std::string path = std::string(dir_len, 'd') + "/" + std::string(name_len, 'n') +
                                 "." + std::string(name_len, 'e');
        const NameParts parts = SplitName(path, *profile);
        SCOPED_TRACE(testing::Message()
                     << profile->program_name << " dir " << dir_len << " name " << name_len);
        EXPECT_LE(parts.dir.size(), profile->dir_max);
        EXPECT_LE(parts.name.size(), profile->name_max);
        EXPECT_LE(parts.ext.size(), profile->ext_max);
        EXPECT_LE(parts.dir.size() + parts.name.size() + parts.ext.size(), profile->full_path_max);
        // Checks equality, not just a bound: however long the directory, the name loses nothing
        // except to its own limit.
        EXPECT_EQ(parts.name, std::string(std::min<std::size_t>(name_len, profile->name_max), 'n'));
      }
    }
  }
}

TEST(UpperAscii, ChangesOnlyTheLettersAToZ) {
  // The backtick, the brace "{" and "@" sit right beside the letter ranges in ASCII, so a range
  // check that is off by one shows up here.
  EXPECT_EQ(UpperAscii("/home/ann/Report-v2_{x}`@.txt"), "/HOME/ANN/REPORT-V2_{X}`@.TXT");
  // Bytes above 0x7F pass through untouched, whether they form a UTF-8 character or stand alone.
  EXPECT_EQ(UpperAscii("caf\xC3\xA9 \xE9\xFF"), "CAF\xC3\xA9 \xE9\xFF");
  // The explicit length keeps the zero byte and the letter after it; built from the bare literal,
  // the string would end at "a".
  EXPECT_EQ(UpperAscii(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(NormalisePath, ResolvesDotsAndSlashesLexically) {
  // A ".." drops the component kept before it and does nothing at the root. In the last row, "b"
  // is dropped and added again, then "c" is dropped, since the empty piece between the slashes
  // does not count, which leaves "/a/b/d". Names such as "..c" and "..." are ordinary.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"///a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../../c", "/c"},
      {"/..", "/"},
      {"/a/../../..", "/"},
      {"/../a", "/a"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
      {"/a/b/../b/./c//../d", "/a/b/d"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalisePath(in), out) << in;
}

}  // namespace
}  // namespace qsh::platform
