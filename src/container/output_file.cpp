#include "container/output_file.h"

#include <algorithm>

#include "platform/dos_codes.h"

namespace qsh::container {

using platform::IoCode;
using platform::OutputKind;
namespace dos = platform::dos;

void HaltOpenFailed(Container& c, IoCode code) {
  c.rt.WriteLn("\r\n", "Please correct the problem and try again...");
  c.rt.Halt(code);
}

void HaltIfOpenFailed(Container& c) {
  if (const IoCode code = c.rt.IoResult(); code != 0) HaltOpenFailed(c, code);
}

void HaltOnDiskFull(Container& c) {
  c.rt.WriteLn();
  c.rt.WriteLn("\r\n", "Unable to write Disk: Check for Disk Full...");
  c.rt.Halt(dos::kWriteError);
}

OutputFile::~OutputFile() {
  if (place_.kind != OutputKind::kRegular || finished_) return;
  if (temp_.empty()) {
    c_.rt.CloseQuietly(c_.output);
    return;
  }
  // Removed, or where its name cannot be removed, emptied: no plain text stays under it. A
  // Replace that failed has emptied it already.
  c_.rt.DiscardQuietly(c_.output, temp_);
  if (const IoCode code = c_.rt.EraseQuietly(temp_); code != 0 && code != dos::kFileNotFound) {
    c_.rt.NoteQuietly("The empty file ", temp_, " could not be removed.");
  }
}

void OutputFile::Create() {
  IoCode code = 0;
  // A file that appears between the look and the create is looked at once more: it is then
  // an existing file, replaced only whole.
  for (int look = 0; look < 2; ++look) {
    c_.rt.FindOutput(name_, place_);
    code = c_.rt.IoResult();
    if (code != 0) break;
    switch (place_.kind) {
      case OutputKind::kNew:
        c_.rt.Rewrite(c_.output, place_.path, access_);
        break;
      case OutputKind::kRegular:
        c_.rt.RewriteTemp(c_.output, place_.path, temp_);
        break;
      case OutputKind::kDevice:
      case OutputKind::kStandardOutput:
        c_.rt.RewriteDevice(c_.output, place_.path);
        break;
    }
    code = c_.rt.IoResult();
    if (code != dos::kFileExists) break;
    code = dos::kAccessDenied;  // taken on the second look too
  }
  if (code != 0) HaltOpenFailed(c_, code);
}

void OutputFile::Write(const void* data, std::uint32_t n) {
  if (limit_ >= 0) {
    n = static_cast<std::uint32_t>(std::min<std::int64_t>(n, limit_));
    limit_ -= n;
    if (n == 0) return;
  }
  // A short count means the device would store nothing more: BlockWrite continues partial
  // writes for as long as they make progress.
  if (c_.rt.BlockWrite(c_.output, data, n) < n || n == 0) HaltOnDiskFull(c_);
}

void OutputFile::Discard() {
  if (place_.kind == OutputKind::kNew) c_.rt.DiscardQuietly(c_.output, place_.path);
}

void OutputFile::Finish() {
  bool confirmed = true;
  if (place_.kind == OutputKind::kRegular) {
    confirmed = c_.rt.Replace(c_.output, temp_, place_.path);
  } else {
    c_.rt.Close(c_.output);
  }
  finished_ = true;
  c_.rt.ResultStands();
  if (!confirmed) {
    // Neither success nor a failure that left the old file: its own code.
    c_.rt.WriteLn("\r\n", "File ", name_, " is in place, but the disk did not confirm it!");
    c_.rt.Halt(dos::kUnconfirmed);
  }
}

}  // namespace qsh::container
