// Arbitrary bytes as a cipher file, deciphered by both builds. The first byte picks the
// output name: none, a new file, the input itself under two spellings, a hard link to it, a
// directory, a missing directory and a read-only one. Whatever the bytes, the run must end
// with a documented code, leave the input as it was unless it replaced it on success, write
// nothing where it refuses, write exactly the stored length where it succeeds, and close
// every file it opened. A padding that the key does not decipher back (almost every such
// file has one) ends with 254: no file that was there changes, a new one holds the stored
// length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"

namespace {

using qsh::fuzz::Files;
using qsh::testing::FakeOs;

constexpr const char* kInput = "in.qsx";

struct OutputChoice {
  const char* name;  // nullptr: the run chooses the name
  int create_code;   // the create's result for this name, 0 when it succeeds
};
constexpr OutputChoice kOutputs[] = {
    {nullptr, 0},    {"out.bin", 0}, {"in.qsx", 0},        {"./sub/../in.qsx", 0},
    {"link.qsx", 0}, {"sub", 5},     {"nodir/out.bin", 3}, {"ro/out.bin", 5},
};

// Deciphers the file with one build; returns the output's bytes after a complete run.
std::optional<std::string> DecryptOnce(const qsh::platform::Profile& profile,
                                       const OutputChoice& choice, const std::string& file) {
  FakeOs os;
  os.AddDir("sub");
  os.AddReadOnlyDir("ro");
  os.PutFile(kInput, file);
  os.Link(kInput, "link.qsx");
  const Files before = qsh::fuzz::Snapshot(os);

  std::vector<std::string> args{"D", qsh::fuzz::kKey, kInput};
  if (choice.name) args.emplace_back(choice.name);
  const qsh::fuzz::Run run = qsh::fuzz::RunClean(os, profile, args);
  const int code = run.outcome.exit_code;
  const std::string& console = run.outcome.console;
  const Files after = qsh::fuzz::Snapshot(os);

  const qsh::fuzz::Trailer trailer = qsh::fuzz::ReadTrailer(file);
  const bool refused = qsh::fuzz::Refused(file);
  const bool padding_differs = !refused && !qsh::fuzz::PaddingMatches(file, qsh::fuzz::kKey);
  const int complete = padding_differs ? 254 : 0;  // how a run that writes the output ends
  if (qsh::fuzz::WrongVersion(trailer)) {
    const std::string version = trailer.format == 1 ? "1.3" : "???";
    QSH_FUZZ_CHECK(code == 254, run);
    QSH_FUZZ_CHECK(qsh::fuzz::Contains(console, "Wrong version. File was Encrypted with version " +
                                                    version + "\r\n"),
                   run);
  } else if (refused) {
    QSH_FUZZ_CHECK(code == 254, run);
  } else if (choice.name) {
    QSH_FUZZ_CHECK(code == (choice.create_code != 0 ? choice.create_code : complete), run);
  } else {
    // A default name made of saved bytes may name a directory or a missing one.
    QSH_FUZZ_CHECK(code == complete || code == 3 || code == 5, run);
  }

  const std::string shown = choice.name ? std::string(choice.name)
                                        : qsh::fuzz::NamePart(os, profile, kInput) +
                                              qsh::fuzz::RestoredExtension(trailer);
  const std::string target = os.FullPath(shown);
  const bool replaces = before.contains(target);
  if (code != 0 && !(padding_differs && code == 254 && !replaces)) {
    QSH_FUZZ_CHECK(after == before, run);
    if (padding_differs && code == 254) {
      QSH_FUZZ_CHECK(console.ends_with(" " + shown +
                                       " was left as it was. Aborting...\r\n"
                                       "\r\nProgram halted!\r\nError 254 = "
                                       "Invalid File \r\n"),
                     run);
    }
    return std::nullopt;
  }
  if (padding_differs) {
    QSH_FUZZ_CHECK(
        qsh::fuzz::Contains(console, " " + shown + " was written, but is probably unreadable.\r\n"),
        run);
  } else {
    QSH_FUZZ_CHECK(qsh::fuzz::Completed(run.outcome, shown), run);
  }
  QSH_FUZZ_CHECK(after.contains(target), run);
  QSH_FUZZ_CHECK(static_cast<std::int64_t>(after.at(target).size()) == trailer.plain_length, run);
  // Every other file, the input included unless it was the output, is as it was; nothing
  // else appeared, no temporary file in particular.
  Files others = after;
  others.erase(target);
  Files expected = before;
  expected.erase(target);
  QSH_FUZZ_CHECK(others == expected, run);
  return after.at(target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const OutputChoice& choice = kOutputs[data[0] % std::size(kOutputs)];
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string> plain[2];
  for (int i = 0; i < 2; ++i) plain[i] = DecryptOnce(*qsh::fuzz::kProfiles[i], choice, file);
  // Both builds read one format: where both complete, they write the same bytes.
  QSH_FUZZ_CHECK(!plain[0] || !plain[1] || *plain[0] == *plain[1], qsh::fuzz::Run{});
  return 0;
}
