// Encryption and decryption under faults that the input chooses: up to three failing calls
// (operation, which call, I/O result), writes cut short, a disk that fills up and a user
// break at some check. Whatever fails, the input file must come out byte-identical (unless a
// complete run replaced it on purpose), no temporary file may be left behind, the exit code
// must be one the failure explains, and a run that reports success must have written the
// right file.
//
// Input layout:
//   0       bit 0 build, bit 1 decrypt, bits 2-3 output (default, new name, the input, a link)
//   1       number of faults (mod 4), then 3 bytes each: operation, call number, result
//   next 6  max_write, disk space (2), break check, added plain length (2)
//   rest    plain bytes, repeated over the added length
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/dos_codes.h"

namespace {

using qsh::fuzz::Files;
using qsh::platform::IoCode;
using qsh::platform::IoOp;
using qsh::testing::FakeOs;
namespace dos = qsh::platform::dos;

constexpr IoCode kCodes[] = {dos::kFileNotFound,    dos::kPathNotFound,  dos::kTooManyOpenFiles,
                             dos::kAccessDenied,    dos::kInvalidHandle, dos::kInvalidAccessCode,
                             dos::kInvalidDrive,    dos::kReadError,     dos::kWriteError,
                             dos::kWriteProtected,  dos::kDriveNotReady, dos::kSeekError,
                             dos::kHardwareFailure, dos::kBreak};
constexpr int kOps = static_cast<int>(IoOp::kConsole) + 1;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_ + pos_), size_ - std::min(pos_, size_));
    pos_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct Names {
  const char* plain;
  const char* cipher;
  const char* link;
};
constexpr Names kNames{"in.txt", "in.qsx", "link.bin"};

// A clean run that must succeed: makes the cipher file under test, and checks a result.
std::string CleanRun(const qsh::platform::Profile& profile, const std::string& mode,
                     const std::string& input_bytes) {
  FakeOs os;
  os.PutFile(kNames.plain, input_bytes);
  const qsh::fuzz::Run run =
      qsh::fuzz::RunTool(os, profile, {mode, qsh::fuzz::kKey, kNames.plain, "result"});
  QSH_FUZZ_CHECK(run.outcome.exit_code == 0, run);
  return *os.FileBytes("result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t flags = in.Byte();
  const qsh::platform::Profile& profile = *qsh::fuzz::kProfiles[flags & 1];
  const bool decrypt = (flags & 2) != 0;
  const int output_choice = (flags >> 2) & 3;

  std::vector<FakeOs::Fault> faults;
  const int fault_count = in.Byte() % 4;
  for (int i = 0; i < fault_count; ++i) {
    const auto op = static_cast<IoOp>(in.Byte() % kOps);
    const int nth = in.Byte() % 64 + 1;
    const IoCode code = kCodes[in.Byte() % std::size(kCodes)];
    faults.push_back({op, nth, code});
  }
  const std::uint8_t max_write = in.Byte();
  const std::uint16_t disk = in.Word();
  const std::uint8_t break_check = in.Byte();
  const std::uint16_t extra = in.Word();
  std::string plain = in.Rest();
  const std::size_t given = plain.size();
  // Mostly short files; one plan in sixteen runs over several chunks.
  const std::size_t added = extra >= 0xF000 ? std::size_t{extra & 0x0FFFu} * 32 : extra & 0x0FFFu;
  plain.resize(given + added);
  for (std::size_t i = given; i < plain.size(); ++i) {
    plain[i] = given > 0 ? plain[i % given] : static_cast<char>(i * 131);
  }

  // The file the run reads: the plain file, or its cipher file made by a clean run.
  const char* input = decrypt ? kNames.cipher : kNames.plain;
  // The fake clock stands still, so a clean encryption writes the very bytes that the run
  // under test must write when it completes.
  const std::string cipher = CleanRun(profile, "E", plain);
  const std::string input_bytes = decrypt ? cipher : plain;
  const std::string& result = decrypt ? plain : cipher;
  const char* outputs[] = {nullptr, "out.bin", input, kNames.link};
  const char* output = outputs[output_choice];

  FakeOs os;
  os.PutFile(input, input_bytes);
  os.Link(input, kNames.link);
  os.faults = faults;
  if (max_write >= 128) os.max_write = max_write - 127u;
  if ((disk & 0x8000) == 0) os.disk_space = std::int64_t{disk} * 8;
  os.break_at_check = break_check;

  std::vector<std::string> args{decrypt ? "D" : "E", qsh::fuzz::kKey, input};
  if (output) args.emplace_back(output);
  const qsh::fuzz::Run run = qsh::fuzz::RunTool(os, profile, args);
  const int code = run.outcome.exit_code;
  const std::string& console = run.outcome.console;
  const Files after = qsh::fuzz::Snapshot(os);

  const std::string shown =
      output ? std::string(output)
             : qsh::fuzz::NamePart(os, profile, input) +
                   (decrypt ? (profile.upper_case_names ? ".TXT" : ".txt") : ".QSX");
  const bool completed = qsh::fuzz::Completed(run.outcome, shown);
  const std::string target = os.FullPath(shown);

  // The input: untouched, unless it was the output and the run got as far as putting the
  // whole result in its place (a break or a console failure may still follow).
  const std::string input_path = os.FullPath(input);
  QSH_FUZZ_CHECK(after.contains(input_path), run);
  QSH_FUZZ_CHECK(after.at(input_path) == input_bytes ||
                     (target == input_path && after.at(input_path) == result),
                 run);

  // No temporary file survives, unless removing it was one of the failures.
  bool remove_failed = false;
  for (const FakeOs::Fault& f : faults) {
    if (f.op == IoOp::kRemove && os.calls[IoOp::kRemove] >= f.nth) remove_failed = true;
  }
  if (!remove_failed) {
    for (const auto& [name, bytes] : after)
      QSH_FUZZ_CHECK(!qsh::fuzz::Contains(name, ".qsh-"), run);
  }

  // The exit code: success, or what the plan explains: an injected result, the disk-full
  // stop where the space is limited, 255 for a break (also one that cuts a call short), and
  // a write error for a call cut short by a break that never arrived.
  bool explained =
      code == 0 || (code == 101 && os.disk_space >= 0) || (code == 255 && break_check > 0);
  for (const FakeOs::Fault& f : faults) {
    explained =
        explained || code == (f.code & 0xFF) || (f.code == dos::kBreak && code == dos::kWriteError);
  }
  QSH_FUZZ_CHECK(explained, run);
  // 0 means the whole result stands (a console that fails after that loses only the closing
  // lines); any other code, that the input is as it was, also when it was the output.
  QSH_FUZZ_CHECK(code != 0 || (after.contains(target) && after.at(target) == result), run);
  QSH_FUZZ_CHECK(code == 0 || after.at(input_path) == input_bytes, run);

  // A success wrote the whole result.
  if (completed) QSH_FUZZ_CHECK(after.contains(target) && after.at(target) == result, run);

  // The tool's own stops and a success close every file; only a run-time error or a break
  // leaves closing to the end of the process.
  if (completed || qsh::fuzz::Contains(console, "Unable to write Disk: Check for Disk Full...") ||
      qsh::fuzz::Contains(console, "Please correct the problem and try again...") ||
      qsh::fuzz::Contains(console, " does not exist! Aborting...")) {
    QSH_FUZZ_CHECK(os.OpenHandles() == 0, run);
  }
  return 0;
}
