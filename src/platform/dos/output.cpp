// The output: what its name stands for, the temporary file it is written to, and the replace
// that puts that file in the place of the old one.
#include <cstring>

#include "platform/dos/dos_os.h"
#include "platform/dos/internal.h"

namespace qsh::platform {

using namespace dos_detail;

namespace {

IoCode Rename(const AsciiZ& from, const AsciiZ& to) {
  Regs r;
  r.eax = 0x5600;
  dos_call::PointAt(r, from.text);
  r.es = dos_call::SegmentOf(to.text);
  r.edi = dos_call::OffsetOf(to.text);
  return Dos(r);
}

}  // namespace

void DosOs::ForgetTemp(std::string_view name) {
  const std::string full = FullPath(name);
  for (std::string& temp : temps_) {
    if (temp == full) temp.clear();
  }
}

IoCode DosOs::FindOutput(std::string_view name, OutputPlace& place) {
  const AsciiZ z(name);
  place = {OutputKind::kNew, std::string(name)};
  if (!z.fits) return 0;  // Create says why
  Handle h = kNoHandle;
  if (Open(z, 0x00, h) != 0) {
    std::uint16_t attributes = 0;
    // A directory (or a file DOS will not open) is no place for the output.
    if (Attributes(z, attributes) == 0) return dos::kAccessDenied;
    return 0;
  }
  const bool device = IsDevice(h);
  CloseHandle(h);
  if (device) {
    place.kind = OutputKind::kDevice;
    return 0;
  }
  std::uint16_t attributes = 0;
  if (Attributes(z, attributes) == 0 && (attributes & kAttrReadOnly)) return dos::kAccessDenied;
  place = {OutputKind::kRegular, FullPath(name)};
  return 0;
}

IoCode DosOs::CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) {
  // DOS makes a name of its own in the directory (int 21h 5Ah), hidden.
  const std::string full = FullPath(near_name);
  const std::size_t cut = full.find_last_of("\\/:");
  std::string dir = cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
  if (!dir.empty() && dir.back() == ':') dir.push_back('\\');
  char path[128] = {};
  if (dir.size() + 14 > sizeof path) return kBadName;
  std::memcpy(path, dir.data(), dir.size());
  int slot = 0;
  while (slot < kTemps && !temps_[slot].empty()) ++slot;
  if (slot == kTemps) return dos::kTooManyOpenFiles;
  Regs r;
  r.eax = 0x5A00;
  r.ecx = kAttrHidden;
  dos_call::PointAt(r, path);
  if (const IoCode code = Dos(r); code != 0) return code;
  handle = static_cast<Handle>(r.eax & 0xFFFF);
  temp_name = path;
  temps_[slot] = FullPath(temp_name);
  Note(handle, temp_name);
  return 0;
}

std::string DosOs::BackupName(std::string_view full_path) {
  std::size_t name_at = full_path.find_last_of("\\/:");
  name_at = name_at == std::string_view::npos ? 0 : name_at + 1;
  std::size_t dot = full_path.find('.', name_at);
  if (dot == std::string_view::npos) dot = full_path.size();
  return std::string(full_path.substr(0, dot)) + ".QS~";
}

// DOS renames but cannot replace: the old file moves to its backup name, the result takes
// its name, and only then does the backup go. At every moment the old file is under its own
// name or under the backup name.
IoCode DosOs::Replace(Handle h, std::string_view temp_name, std::string_view target) {
  Regs r;
  r.eax = 0x6800;  // its bytes to the disk
  r.ebx = static_cast<std::uint32_t>(h);
  IoCode code = Dos(r);
  if (code == dos::kInvalidFunction) code = 0;  // DOS before 3.3 writes through at close
  if (const IoCode closed = Close(h); code == 0) code = closed;
  if (code != 0) return code;
  const AsciiZ temp(temp_name);
  const AsciiZ goal(target);
  const AsciiZ backup(BackupName(target));
  if (!temp.fits || !goal.fits || !backup.fits) return kBadName;
  std::uint16_t attributes = 0;
  if (const IoCode got = Attributes(goal, attributes); got != 0) return got;
  // A backup name that is taken (another file, or the old file of an earlier run that was cut
  // off) is never overwritten.
  if (const IoCode moved = Rename(goal, backup); moved != 0) {
    return moved == dos::kAccessDenied || moved == dos::kFileExists ? dos::kAccessDenied : moved;
  }
  if (const IoCode put = Rename(temp, goal); put != 0) {
    Rename(backup, goal);
    return put;
  }
  ForgetTemp(temp_name);
  Regs a;
  a.eax = 0x4301;
  a.ecx = attributes & ~static_cast<std::uint16_t>(kAttrDirectory);
  dos_call::PointAt(a, goal.text);
  Dos(a);
  Delete(backup);
  return 0;
}

}  // namespace qsh::platform
