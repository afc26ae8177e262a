// The output file of a run and the stops that its opening and writing can make.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "platform/os.h"
#include "platform/runtime/runtime.h"

namespace qsh::container {

// The open check: reads the result of the open or create just made, and when it failed writes
// "Please correct the problem and try again..." and halts with it.
void HaltIfOpenFailed(platform::Runtime& rt);

// The output file of a run, by what its name stands for:
// - nothing yet: the file is made there and written directly; after a full disk its partial
//   form stays, and only a result holding bytes that were never the input's is removed;
// - an existing regular file (the input itself under any name, or any other file): the
//   result goes to a temporary file beside it that only its owner can read, and replaces the
//   file only once complete. On every other way out the temporary file is removed (or,
//   having no name, vanishes; where its name cannot be removed, it is emptied and the
//   report says so) and the old file stays as it was;
// - a device or FIFO: written through, never made, emptied or removed.
//
// It owns the open file and the name it reports. The destructor is the clean-up of every
// stop: halts and run-time errors unwind through it, and the file closes itself on the way.
class OutputFile {
 public:
  OutputFile(platform::Runtime& rt, std::string name, platform::NewFile access)
      : rt_(rt), name_(std::move(name)), access_(access) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // The name as the user gave it (or the run chose it), for the run's messages.
  const std::string& name() const noexcept { return name_; }

  // Opens the output as its name requires, or stops the run.
  void Create();
  // Whether a file that is there already gets the result: until Finish, it is as it was.
  bool ReplacesFile() const { return place_.kind == platform::OutputKind::kRegular; }
  // A device, or standard output: its bytes go out as they are written, in the run's order.
  bool WrittenThrough() const { return IsDevice(); }
  // A hint that the output will grow to bytes (see Runtime::Reserve).
  void Reserve(std::int64_t bytes) noexcept { rt_.Reserve(file_, bytes); }
  // A device cannot be cut afterwards: from here on at most bytes more reach it, and a
  // write that the limit leaves nothing of is not made. A file is cut instead (CutAt).
  void Limit(std::int64_t bytes) {
    if (IsDevice()) limit_ = bytes;
  }
  // Writes n bytes, or takes the disk-full stop when the device stores nothing more.
  void Write(const void* data, std::uint32_t n);
  // Cuts a file at length; a device is left as it is (see Limit).
  void CutAt(std::int64_t length);
  // Removes what the run made: a result that would hold bytes which were never the input's.
  // Only a file this run created goes, never a device or a file that was there before.
  void Discard();
  // Closes the output, or puts the complete result in place of the file it replaces; from
  // then on the result stands (Runtime::ResultStands). Where the disk did not confirm the
  // replacement, says so and halts with dos::kUnconfirmed.
  void Finish();

 private:
  // A device, or standard output as the output: written through, never cut.
  bool IsDevice() const {
    return place_.kind == platform::OutputKind::kDevice ||
           place_.kind == platform::OutputKind::kStandardOutput;
  }

  platform::Runtime& rt_;
  const std::string name_;
  const platform::NewFile access_;
  platform::File file_;
  platform::OutputPlace place_;
  bool finished_ = false;
  std::int64_t limit_ = -1;  // bytes that may still be written; -1: no limit
  std::string temp_;         // the temporary file of a kRegular output; empty when it has no name
};

}  // namespace qsh::container
