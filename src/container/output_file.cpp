#include "container/output_file.h"

#include <algorithm>

#include "platform/dos_codes.h"

namespace qsh::container {

using platform::IoCode;
using platform::OutputKind;
namespace dos = platform::dos;

namespace {

[[noreturn]] void HaltOpenFailed(platform::Runtime& rt, IoCode code) {
  rt.WriteLn("\r\n", "Please correct the problem and try again...");
  rt.Halt(code);
}

// The disk-full stop: a write stored nothing.
[[noreturn]] void HaltOnDiskFull(platform::Runtime& rt) {
  rt.WriteLn();
  rt.WriteLn("\r\n", "Unable to write Disk: Check for Disk Full...");
  rt.Halt(dos::kWriteError);
}

}  // namespace

void HaltIfOpenFailed(platform::Runtime& rt) {
  if (const IoCode code = rt.IoResult(); code != 0) HaltOpenFailed(rt, code);
}

// Every other output, and a temporary file without a name, is closed by file_ itself.
OutputFile::~OutputFile() {
  if (place_.kind != OutputKind::kRegular || finished_ || temp_.empty()) return;
  // Thrown away (emptied at least: a Replace that failed has done so already), then its name
  // removed. The removal's result is the only word on whether the name is gone: Discard gives
  // none, and on Windows closing a temporary file leaves it, empty, for this removal.
  rt_.DiscardQuietly(file_, temp_);
  if (const IoCode code = rt_.RemoveQuietly(temp_); code != 0 && code != dos::kFileNotFound) {
    rt_.NoteQuietly("The empty file ", temp_, " could not be removed.");
  }
}

void OutputFile::Create() {
  IoCode code = 0;
  // A file that appears between the look and the create is looked at once more: it is then
  // an existing file, replaced only whole.
  for (int look = 0; look < 2; ++look) {
    rt_.FindOutput(name_, place_);
    code = rt_.IoResult();
    if (code != 0) break;
    switch (place_.kind) {
      case OutputKind::kNew:
        rt_.CreateNew(file_, place_.path, access_);
        break;
      case OutputKind::kRegular:
        rt_.CreateTemp(file_, place_.path, temp_);
        break;
      case OutputKind::kDevice:
      case OutputKind::kStandardOutput:
        rt_.OpenDevice(file_, place_.path);
        break;
    }
    code = rt_.IoResult();
    if (code != dos::kFileExists) break;
    code = dos::kAccessDenied;  // taken on the second look too
  }
  if (code != 0) HaltOpenFailed(rt_, code);
}

void OutputFile::Write(const void* data, std::uint32_t n) {
  if (limit_ >= 0) {
    n = static_cast<std::uint32_t>(std::min<std::int64_t>(n, limit_));
    limit_ -= n;
    if (n == 0) return;
  }
  // A short count means the device would store nothing more: BlockWrite continues partial
  // writes for as long as they make progress.
  if (rt_.BlockWrite(file_, data, n) < n || n == 0) HaltOnDiskFull(rt_);
}

void OutputFile::CutAt(std::int64_t length) {
  if (IsDevice()) return;
  rt_.Seek(file_, length);
  rt_.Truncate(file_);
}

void OutputFile::Discard() {
  if (place_.kind == OutputKind::kNew) rt_.DiscardQuietly(file_, place_.path);
}

void OutputFile::Finish() {
  bool confirmed = true;
  if (place_.kind == OutputKind::kRegular) {
    confirmed = rt_.Replace(file_, temp_, place_.path);
  } else {
    rt_.Close(file_);
  }
  finished_ = true;
  rt_.ResultStands();
  if (!confirmed) {
    // Neither success nor a failure that left the old file: its own code.
    rt_.WriteLn("\r\n", "File ", name_, " is in place, but the disk did not confirm it!");
    rt_.Halt(dos::kUnconfirmed);
  }
}

}  // namespace qsh::container
