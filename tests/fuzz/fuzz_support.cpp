/*
 * Runs the tool on a fake OS for the fuzz targets and works out, apart from the run itself, what
 * that run should have done. A target snapshots the files, runs the tool, then compares console,
 * exit code and files with predictions read from the cipher file's last 16 bytes. The trailer
 * feeds the refusal test, the body length, the padding test and the default output name. A failed
 * check prints the run and aborts the process.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "app/profiles.h"
#include "cipher/blowfish_crypt.h"
#include "container/format.h"
#include "platform/runtime/runtime.h"

namespace qsh::fuzz {

namespace {

// Control bytes as \xNN so that a report survives a terminal.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      // Shows the escape and also breaks the line, so console text stays readable; a backslash
      // itself comes out as \x5C, which keeps escapes unambiguous.
      out += "\\n\n";
    } else if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Prints nothing for a Run without a profile, such as the empty one passed when the two builds'
// results are compared.
void Describe(const Run& run) {
  if (run.profile) {
    std::fprintf(stderr,
                 "     build %.*s, arguments:", static_cast<int>(run.profile->program_name.size()),
                 run.profile->program_name.data());
    for (const std::string& arg : run.args) std::fprintf(stderr, " [%s]", Printable(arg).c_str());
    std::fprintf(stderr, "\n     exit code %d, console:\n%s\n", run.outcome.exit_code,
                 Printable(run.outcome.console).c_str());
  }
}

}  // namespace

void Fail(const char* condition, const char* file, int line, const Run& run) {
  std::fprintf(stderr, "\n==== fuzz check failed: %s\n     at %s:%d\n", condition, file, line);
  Describe(run);
  std::abort();
}

Run RunTool(testing::FakeOs& os, const platform::Profile& profile, std::vector<std::string> args) {
  Run run;
  // Only the address is kept, so the profile must outlive the Run.
  run.profile = &profile;
  run.args = args;
  run.outcome = testing::RunTool(os, profile, std::move(args));
  // QSH_FUZZ_VERBOSE=1 shows every run, for reading what one input does.
  static const bool verbose = std::getenv("QSH_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    std::fprintf(stderr, "==== run\n");
    Describe(run);
  }
  return run;
}

Run RunClean(testing::FakeOs& os, const platform::Profile& profile, std::vector<std::string> args) {
  // Qualified because argument-dependent lookup would also find testing::RunTool through the
  // FakeOs argument.
  Run run = fuzz::RunTool(os, profile, std::move(args));
  QSH_FUZZ_CHECK(os.OpenHandles() == 0, run);
  QSH_FUZZ_CHECK(!EndsWithNotice(run.outcome.console), run);
  return run;
}

Files Snapshot(const testing::FakeOs& os) {
  Files files;
  for (const std::string& name : os.FileNames()) files[name] = *os.FileBytes(name);
  return files;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Exit code 0 alone is not enough, since a console failing after the output is in place can lose
// the closing lines.
bool Completed(const testing::Outcome& outcome, std::string_view shown_name) {
  return outcome.exit_code == 0 &&
         outcome.console.ends_with(std::string(shown_name) + " written!\r\n") &&
         !ReportsFailure(outcome.console);
}

bool ReportsFailure(std::string_view console) {
  return Contains(console, "Program halted!") || Contains(console, "Run-Time Error Trap") ||
         Contains(console, "Runtime error ");
}

// Looks at the last line only, which must be ended by CR LF and match the pattern as a whole.
bool EndsWithNotice(std::string_view console) {
  static const std::regex kNotice("Runtime error [0-9]+ at [0-9]+:[0-9]+\\.");
  if (!console.ends_with("\r\n")) return false;
  console.remove_suffix(2);
  const std::size_t end = console.rfind("\r\n");
  const std::string last(end == std::string_view::npos ? console : console.substr(end + 2));
  return std::regex_match(last, kNotice);
}

Trailer ReadTrailer(std::string_view file) {
  Trailer t;
  if (file.size() < 16) return t;
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data() + file.size() - 16);
  t.present = true;
  t.format = b[8];
  for (int i = 0; i < 3; ++i) t.ext[i] = b[9 + i];
  // Little-endian and signed: FF FF FF FF gives -1, which Refused turns down.
  const std::uint32_t raw =
      static_cast<std::uint32_t>(b[12]) | static_cast<std::uint32_t>(b[13]) << 8 |
      static_cast<std::uint32_t>(b[14]) << 16 | static_cast<std::uint32_t>(b[15]) << 24;
  t.plain_length = static_cast<std::int32_t>(raw);
  return t;
}

std::string RestoredExtension(const Trailer& t) {
  std::string saved;
  for (const std::uint8_t c : t.ext) {
    if (c == 0) break;
    saved.push_back(static_cast<char>(c));
  }
  while (!saved.empty() && saved.back() == ' ') saved.pop_back();
  return saved.empty() ? saved : "." + saved;
}

// A last partial chunk gains 1 to 8 bytes, a full 8 when it already ends on a block: below one
// chunk, 13 becomes 16 and 16 becomes 24. Whole chunks, and an empty file, gain none.
std::int64_t BodyLength(std::int64_t plain_length) {
  const std::int64_t rest = plain_length % container::kChunkBytes;
  return rest == 0 ? plain_length : plain_length + 8 - rest % 8;
}

bool WrongVersion(const Trailer& t) {
  return !t.present || t.format != 15;
}

bool Refused(std::string_view file) {
  const Trailer t = ReadTrailer(file);
  if (WrongVersion(t)) return true;
  // Not negative, because a file under 16 bytes has already been refused. Body bytes beyond the
  // needed length are accepted.
  const auto body = static_cast<std::int64_t>(file.size()) - 16;
  if (t.plain_length < 0 || body < BodyLength(t.plain_length)) return true;
  // A saved extension that could not stand in a file name: a control byte or a separator.
  for (const std::uint8_t c : t.ext) {
    if (c == 0) break;
    if (c < 32 || c == 127 ||
        std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      return true;
  }
  return false;
}

// Call only for a file that Refused accepts, or the offsets may fall outside it. The last block is
// deciphered alone and XORed with the cipher block before it, or with the trailer's first 8 bytes
// if it is the first. Its padding must repeat the start of those 8 bytes: for length 13, block
// bytes 5 to 7 must equal bytes 0 to 2.
bool PaddingMatches(std::string_view file, std::string_view key) {
  const Trailer t = ReadTrailer(file);
  const std::int64_t end = BodyLength(t.plain_length);
  const auto pad = static_cast<std::size_t>(end - t.plain_length);
  if (pad == 0) return true;
  // The padding ends the plain file's last block, the body's last.
  const std::string_view iv = file.substr(file.size() - 16, 8);
  const std::string_view before =
      end == 8 ? iv : file.substr(static_cast<std::size_t>(end) - 16, 8);
  std::uint8_t block[8];
  std::memcpy(block, file.data() + end - 8, 8);
  testing::FakeOs os;
  platform::Runtime rt(os, app::kQsh386, {});
  cipher::BlowfishCrypt bf(rt, rt);
  bf.Init(key);
  bf.HoldCBC(true);
  bf.DeCrypt(block, 2);
  for (std::size_t i = 8 - pad; i < 8; ++i) {
    if ((block[i] ^ static_cast<std::uint8_t>(before[i])) !=
        static_cast<std::uint8_t>(iv[i - (8 - pad)]))
      return false;
  }
  return true;
}

std::string NamePart(testing::FakeOs& os, const platform::Profile& profile,
                     std::string_view input_name) {
  std::string full = os.FullPath(input_name);
  if (profile.upper_case_names) {
    for (char& c : full) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  // Searching for the dot after the last slash keeps dots in directory names out of it; "a.b.txt"
  // gives "a.b".
  std::string last = full.substr(full.rfind('/') + 1);
  const std::size_t dot = last.rfind('.');
  if (dot != std::string::npos) last.resize(dot);
  if (last.size() > profile.name_max) last.resize(profile.name_max);
  return last;
}

}  // namespace qsh::fuzz
