// What the fuzz targets share: a check that stops the fuzzer with the run's details, a
// snapshot of the fake's files, and a cipher file's trailer read on its own, so that the
// targets judge the tool by the file format rather than by the tool's code.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/profiles.h"
#include "support/fake_os.h"
#include "support/program.h"

// Aborts (a crash to libFuzzer) with the condition and what the current run did.
#define QSH_FUZZ_CHECK(cond, run) \
  ((cond) ? void(0) : ::qsh::fuzz::Fail(#cond, __FILE__, __LINE__, (run)))

namespace qsh::fuzz {

inline constexpr const char* kKey = "key";
inline const platform::Profile* const kProfiles[] = {&app::kQsh386, &app::kQsh86};

// One run of the tool, kept for the report when a check fails.
struct Run {
  const platform::Profile* profile = nullptr;
  std::vector<std::string> args;
  testing::Outcome outcome{-1, {}};
};

[[noreturn]] void Fail(const char* condition, const char* file, int line, const Run& run);

// Runs the tool and records what it did.
Run RunTool(testing::FakeOs& os, const platform::Profile& profile, std::vector<std::string> args);
// RunTool for a run without injected faults, then what such a run leaves whatever its end:
// every file closed, and no run-time notice as the console's last line.
Run RunClean(testing::FakeOs& os, const platform::Profile& profile, std::vector<std::string> args);

using Files = std::map<std::string, std::string>;  // full path -> bytes
Files Snapshot(const testing::FakeOs& os);

bool Contains(std::string_view text, std::string_view part);
// A successful run ends with the closing line that names the file written.
bool Completed(const testing::Outcome& outcome, std::string_view shown_name);
// Any of the reports that only a failure writes.
bool ReportsFailure(std::string_view console);
// Whether the console ends with the run time's own notice of a run-time error, which the
// trap is there to replace. (Names on the console may hold the words, never this last line.)
bool EndsWithNotice(std::string_view console);

// The trailer as the file format lays it out; present is false for files under 16 bytes.
struct Trailer {
  bool present = false;
  std::uint8_t format = 0;
  std::uint8_t ext[3] = {};
  std::int32_t plain_length = 0;
};
Trailer ReadTrailer(std::string_view file);
// The extension a decryption restores: a dot and the saved bytes up to the first zero byte,
// trailing blanks removed; empty when nothing is left.
std::string RestoredExtension(const Trailer& t);
// Bytes of the body that a plain file of this length needs in front of the trailer.
std::int64_t BodyLength(std::int64_t plain_length);
// Whether a decryption must refuse the file: wrong format byte, no trailer, a negative
// length, or a body shorter than the stored length needs.
bool WrongVersion(const Trailer& t);
bool Refused(std::string_view file);
// Whether the padding of a file that is not refused deciphers under key to the initialisation
// vector's first bytes; true where its length has none. Worked out from the last block of the
// body alone, with the cipher engine and the chaining written out here.
bool PaddingMatches(std::string_view file, std::string_view key);

// The name part that a run takes from its input name: the last component of the expanded
// path up to its last dot, upper-cased and cut as the build does.
std::string NamePart(testing::FakeOs& os, const platform::Profile& profile,
                     std::string_view input_name);

}  // namespace qsh::fuzz
