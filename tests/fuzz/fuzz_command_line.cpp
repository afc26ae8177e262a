// Arbitrary command lines for both builds: the bytes split at zero bytes into up to six
// arguments, on a fake disk that holds a plain file, two valid cipher files (one whose saved
// extension names itself), an empty file, a directory and a read-only directory. The run
// must end with a documented code, take the path the arguments ask for, close what it
// opened, and change no file but the one it reports written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/profiles.h"
#include "fuzz_support.h"
#include "platform/cp437.h"

namespace {

using qsh::fuzz::Files;
using qsh::testing::FakeOs;

constexpr std::size_t kMaxArguments = 6;

struct Disk {
  std::string plain = "The quick brown fox jumps over the lazy dog.\r\n";
  std::string cipher;       // plain.txt enciphered, saved extension "txt"
  std::string self_cipher;  // enciphered onto itself as self.qsx: saved extension "qsx"
};

// Cipher files made once by the tool itself, on the fake's fixed clock.
const Disk& StartDisk() {
  static const Disk disk = [] {
    Disk d;
    FakeOs os;
    os.PutFile("plain.txt", d.plain);
    os.PutFile("self.qsx", "enciphered in place\r\n");
    const qsh::fuzz::Run a = qsh::fuzz::RunTool(os, qsh::app::kQsh386,
                                                {"E", qsh::fuzz::kKey, "plain.txt", "cipher.qsx"});
    QSH_FUZZ_CHECK(a.outcome.exit_code == 0, a);
    const qsh::fuzz::Run b =
        qsh::fuzz::RunTool(os, qsh::app::kQsh386, {"E", qsh::fuzz::kKey, "self.qsx", "self.qsx"});
    QSH_FUZZ_CHECK(b.outcome.exit_code == 0, b);
    d.cipher = *os.FileBytes("cipher.qsx");
    d.self_cipher = *os.FileBytes("self.qsx");
    return d;
  }();
  return disk;
}

void Populate(FakeOs& os) {
  const Disk& disk = StartDisk();
  os.PutFile("plain.txt", disk.plain);
  os.PutFile("cipher.qsx", disk.cipher);
  os.PutFile("self.qsx", disk.self_cipher);
  os.PutFile("empty.txt", "");
  os.PutFile("dir/inner.txt", "inside a directory\r\n");
  os.AddReadOnlyDir("ro");
  os.PutFile("ro/kept.txt", "in a read-only directory\r\n");
}

std::vector<std::string> SplitArguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size == 0) return args;
  std::string current;
  for (std::size_t i = 0; i < size && args.size() < kMaxArguments; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < kMaxArguments) args.push_back(current);
  return args;
}

std::string Arg(const std::vector<std::string>& args, std::size_t position) {
  return position <= args.size() ? args[position - 1] : std::string();
}

void RunOnce(const qsh::platform::Profile& profile, const std::vector<std::string>& args) {
  FakeOs os;
  Populate(os);
  const Files before = qsh::fuzz::Snapshot(os);
  const qsh::fuzz::Run run = qsh::fuzz::RunClean(os, profile, args);
  const int code = run.outcome.exit_code;
  const std::string& console = run.outcome.console;
  const Files after = qsh::fuzz::Snapshot(os);

  std::string mode = Arg(args, 1).substr(0, 3);
  if (!mode.empty() && mode[0] >= 'a' && mode[0] <= 'z') mode[0] = static_cast<char>(mode[0] - 32);
  const std::string key = Arg(args, 2);
  const std::string input = Arg(args, 3);
  const std::string output = Arg(args, 4);

  if ((mode != "E" && mode != "D") || key.empty() || input.empty()) {
    QSH_FUZZ_CHECK(code == 0, run);
    QSH_FUZZ_CHECK(!qsh::fuzz::Contains(console, "Initializing key"), run);
    QSH_FUZZ_CHECK(after == before, run);
    return;
  }
  const auto found = before.find(os.FullPath(input));
  const std::string* const input_bytes = found == before.end() ? nullptr : &found->second;
  if (!input_bytes) {
    QSH_FUZZ_CHECK(code == 2 || code == 3, run);
    QSH_FUZZ_CHECK(
        qsh::fuzz::Contains(console, "\r\nFile " + input + " does not exist! Aborting...\r\n"),
        run);
    QSH_FUZZ_CHECK(after == before, run);
    return;
  }
  QSH_FUZZ_CHECK(qsh::fuzz::Contains(console, "\r\nInitializing key\r\n"), run);

  const qsh::fuzz::Trailer trailer = qsh::fuzz::ReadTrailer(*input_bytes);
  if (mode == "D" && qsh::fuzz::Refused(*input_bytes)) {
    QSH_FUZZ_CHECK(code == 254, run);
    QSH_FUZZ_CHECK(after == before, run);
    return;
  }
  // A key that does not give the padding back (the key as the tool takes it: 56 characters
  // in code page 437) ends with 254, once the output has been made.
  char taken[56];
  const std::size_t taken_length = qsh::platform::Cp437FromUtf8(key, taken, sizeof taken);
  const bool padding_differs =
      mode == "D" &&
      !qsh::fuzz::PaddingMatches(*input_bytes, std::string_view(taken, taken_length));
  // A create that fails: a directory, a missing or read-only directory, a name made of
  // saved bytes.
  QSH_FUZZ_CHECK(code == 0 || code == 3 || code == 5 || (padding_differs && code == 254), run);
  if (code == 3 || code == 5) {
    QSH_FUZZ_CHECK(qsh::fuzz::Contains(console, "Please correct the problem and try again..."),
                   run);
    QSH_FUZZ_CHECK(after == before, run);
    return;
  }
  QSH_FUZZ_CHECK((code == 254) == padding_differs, run);

  const std::string shown =
      !output.empty()
          ? output
          : qsh::fuzz::NamePart(os, profile, input) +
                (mode == "E" ? std::string(".QSX") : qsh::fuzz::RestoredExtension(trailer));
  const std::string target = os.FullPath(shown);
  if (padding_differs && before.contains(target)) {
    // Never replaced: every file is as it was.
    QSH_FUZZ_CHECK(qsh::fuzz::Contains(console,
                                       "\r\nThe key is wrong or the cipher file's end is "
                                       "damaged! File " +
                                           shown + " was left as it was. Aborting...\r\n"),
                   run);
    QSH_FUZZ_CHECK(after == before, run);
    return;
  }
  QSH_FUZZ_CHECK(padding_differs ? qsh::fuzz::Contains(console, "File " + shown +
                                                                    " was written, but is probably "
                                                                    "unreadable.\r\n")
                                 : console.ends_with(shown + " written!\r\n"),
                 run);
  QSH_FUZZ_CHECK(after.contains(target), run);
  const std::int64_t expected_size =
      mode == "E" ? qsh::fuzz::BodyLength(static_cast<std::int64_t>(input_bytes->size())) + 16
                  : trailer.plain_length;
  QSH_FUZZ_CHECK(static_cast<std::int64_t>(after.at(target).size()) == expected_size, run);
  if (mode == "D" && *input_bytes == StartDisk().cipher) {
    QSH_FUZZ_CHECK(key.substr(0, 56) != qsh::fuzz::kKey || after.at(target) == StartDisk().plain,
                   run);
  }
  Files others = after;
  others.erase(target);
  Files expected = before;
  expected.erase(target);
  QSH_FUZZ_CHECK(others == expected, run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartDisk();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = SplitArguments(data, size);
  for (const auto* profile : qsh::fuzz::kProfiles) RunOnce(*profile, args);
  return 0;
}
