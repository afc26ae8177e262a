#include "platform/dos/dos_os.h"

#include <algorithm>
#include <cstring>

#include "platform/code_address.h"
#include "platform/dos/dos_call.h"
#include "platform/dos_codes.h"
#include "platform/names.h"

namespace qsh::platform {

namespace dos_call {
bool ArgumentInTail(int position, std::uint32_t& offset, std::uint32_t& length);
}

namespace {

using dos_call::Dos;
using dos_call::Regs;

// DOS takes names as ASCIIZ strings, at most a path's 128 bytes.
struct AsciiZ {
  explicit AsciiZ(std::string_view name) {
    const std::size_t n = std::min(name.size(), sizeof text - 1);
    std::memcpy(text, name.data(), n);
    text[n] = 0;
    fits = n == name.size() && std::memchr(name.data(), 0, name.size()) == nullptr;
  }
  char text[128];
  bool fits;
};

// A name DOS cannot take (too long, a zero byte) names no file.
constexpr IoCode kBadName = dos::kPathNotFound;

constexpr std::uint16_t kAttrReadOnly = 0x01;
constexpr std::uint16_t kAttrHidden = 0x02;
constexpr std::uint16_t kAttrDirectory = 0x10;

IoCode Attributes(const AsciiZ& name, std::uint16_t& attributes) {
  Regs r;
  r.eax = 0x4300;
  dos_call::PointAt(r, name.text);
  const IoCode code = Dos(r);
  attributes = static_cast<std::uint16_t>(r.ecx);
  return code;
}

IoCode Open(const AsciiZ& name, std::uint8_t mode, Handle& handle) {
  Regs r;
  r.eax = 0x3D00u | mode;
  dos_call::PointAt(r, name.text);
  if (const IoCode code = Dos(r); code != 0) return code;
  handle = static_cast<Handle>(r.eax & 0xFFFF);
  return 0;
}

// Whether an open handle is a character device (CON, NUL, PRN ...) rather than a file.
bool IsDevice(Handle h) {
  Regs r;
  r.eax = 0x4400;
  r.ebx = static_cast<std::uint32_t>(h);
  return Dos(r) == 0 && (r.edx & 0x80u) != 0;
}

IoCode CloseHandle(Handle h) {
  Regs r;
  r.eax = 0x3E00;
  r.ebx = static_cast<std::uint32_t>(h);
  return Dos(r);
}

IoCode Rename(const AsciiZ& from, const AsciiZ& to) {
  Regs r;
  r.eax = 0x5600;
  dos_call::PointAt(r, from.text);
  r.es = dos_call::SegmentOf(to.text);
  r.edi = dos_call::OffsetOf(to.text);
  return Dos(r);
}

IoCode Delete(const AsciiZ& name) {
  Regs r;
  r.eax = 0x4100;
  dos_call::PointAt(r, name.text);
  return Dos(r);
}

IoCode MoveTo(Handle h, std::uint8_t from, std::int64_t offset, std::uint32_t& position) {
  Regs r;
  r.eax = 0x4200u | from;
  r.ebx = static_cast<std::uint32_t>(h);
  const auto o = static_cast<std::uint32_t>(offset);
  r.ecx = o >> 16;
  r.edx = o & 0xFFFF;
  if (const IoCode code = Dos(r); code != 0) return code;
  position = ((r.edx & 0xFFFF) << 16) | (r.eax & 0xFFFF);
  return 0;
}

// The 18.2 Hz BIOS keyboard buffer, which DOSBox fills with a typed Ctrl-C (scan code 2Eh,
// character 3) and never turns into int 23h: a Ctrl-C at its head is taken out and counts
// as a break, as DOS's own check would take it.
bool TakeCtrlCKey() {
  volatile auto* head = dos_call::Linear<std::uint16_t>(0x41A);
  volatile auto* tail = dos_call::Linear<std::uint16_t>(0x41C);
  volatile auto* start = dos_call::Linear<std::uint16_t>(0x480);
  volatile auto* end = dos_call::Linear<std::uint16_t>(0x482);
  const std::uint16_t at = *head;
  if (at == *tail) return false;
  const std::uint16_t key = *dos_call::Linear<std::uint16_t>(0x400u + at);
  if ((key & 0xFF) != 3) return false;
  std::uint16_t next = static_cast<std::uint16_t>(at + 2);
  if (next >= *end) next = *start;
  *head = next;
  return true;
}

}  // namespace

DosOs::DosOs() {
  Regs r;
  r.eax = 0x2523;
  r.ds = dos_call::qsh_dos_code_segment;
  r.edx = reinterpret_cast<std::uint32_t>(&dos_call::qsh_dos_break_handler);
  Dos(r);
}

DosOs::~DosOs() {
  for (int h = 0; h < kHandles; ++h) {
    if (!opened_[h].empty()) CloseHandle(h);
  }
  for (std::string& temp : temps_) {
    if (!temp.empty()) Delete(AsciiZ(temp));
  }
}

void DosOs::Note(Handle h, std::string_view name) {
  if (h >= 0 && h < kHandles) opened_[h] = FullPath(name);
}

void DosOs::ForgetTemp(std::string_view name) {
  const std::string full = FullPath(name);
  for (std::string& temp : temps_) {
    if (temp == full) temp.clear();
  }
}

ConsoleText DosOs::ConsoleForm() {
  return ConsoleText::kAsIs;
}

IoCode DosOs::ConsoleWrite(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    Regs r;
    r.eax = 0x4000;
    r.ebx = 1;
    r.ecx = static_cast<std::uint32_t>(std::min<std::size_t>(n, 0x8000));
    dos_call::PointAt(r, data);
    if (const IoCode code = Dos(r); code != 0) return code;
    const std::uint32_t put = r.eax & 0xFFFF;
    if (put == 0) return dos::kWriteError;  // a redirected console on a full disk
    data += put;
    n -= put;
  }
  return 0;
}

Date DosOs::Today() {
  Regs r;
  r.eax = 0x2A00;
  Dos(r);
  return Date{static_cast<std::uint16_t>(r.ecx), static_cast<std::uint8_t>(r.edx >> 8),
              static_cast<std::uint8_t>(r.edx)};
}

TimeOfDay DosOs::Now() {
  Regs r;
  r.eax = 0x2C00;
  Dos(r);
  return TimeOfDay{static_cast<std::uint8_t>(r.ecx >> 8), static_cast<std::uint8_t>(r.ecx),
                   static_cast<std::uint8_t>(r.edx >> 8), static_cast<std::uint8_t>(r.edx)};
}

IoCode DosOs::OpenRead(std::string_view name, Handle& handle) {
  const AsciiZ z(name);
  if (!z.fits) return kBadName;
  std::uint16_t attributes = 0;
  if (const IoCode code = Attributes(z, attributes); code == 0 && (attributes & kAttrDirectory)) {
    return dos::kFileNotFound;
  }
  Handle h = kNoHandle;
  if (const IoCode code = Open(z, 0x00, h); code != 0) return code;
  if (IsDevice(h)) {
    CloseHandle(h);
    return dos::kFileNotFound;
  }
  Note(h, name);
  handle = h;
  return 0;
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

IoCode DosOs::Create(std::string_view name, NewFile, Handle& handle) {
  const AsciiZ z(name);
  if (!z.fits) return kBadName;
  Regs r;
  r.eax = 0x5B00;  // create a new file: fails with 80 where the name is taken
  r.ecx = 0;
  dos_call::PointAt(r, z.text);
  if (const IoCode code = Dos(r); code != 0) return code;
  handle = static_cast<Handle>(r.eax & 0xFFFF);
  Note(handle, name);
  return 0;
}

IoCode DosOs::OpenDevice(std::string_view name, Handle& handle) {
  const AsciiZ z(name);
  if (!z.fits) return kBadName;
  Handle h = kNoHandle;
  if (const IoCode code = Open(z, 0x01, h); code != 0) return code;
  if (!IsDevice(h)) {
    CloseHandle(h);
    return dos::kAccessDenied;
  }
  handle = h;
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

IoCode DosOs::Size(Handle h, std::int64_t& size) {
  std::uint32_t here = 0;
  std::uint32_t end = 0;
  if (const IoCode code = MoveTo(h, 1, 0, here); code != 0) return code;
  if (const IoCode code = MoveTo(h, 2, 0, end); code != 0) return code;
  if (const IoCode code = MoveTo(h, 0, here, here); code != 0) return code;
  size = end;
  return 0;
}

IoCode DosOs::Seek(Handle h, std::int64_t position) {
  if (position < 0 || position > 0x7FFFFFFF) return dos::kSeekError;
  std::uint32_t at = 0;
  return MoveTo(h, 0, position, at);
}

IoCode DosOs::Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) {
  Regs r;
  r.eax = 0x3F00;
  r.ebx = static_cast<std::uint32_t>(h);
  r.ecx = std::min<std::uint32_t>(n, 0xFFF0);
  dos_call::PointAt(r, buffer);
  got = 0;
  if (const IoCode code = Dos(r); code != 0) return code;
  got = r.eax & 0xFFFF;
  return 0;
}

IoCode DosOs::Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) {
  put = 0;
  if (n == 0) return 0;  // a write of 0 bytes would cut the file
  Regs r;
  r.eax = 0x4000;
  r.ebx = static_cast<std::uint32_t>(h);
  r.ecx = std::min<std::uint32_t>(n, 0xFFF0);
  dos_call::PointAt(r, buffer);
  if (const IoCode code = Dos(r); code != 0) return code;
  put = r.eax & 0xFFFF;
  return 0;
}

IoCode DosOs::Truncate(Handle h) {
  Regs r;
  r.eax = 0x4000;  // a write of 0 bytes cuts the file at the position
  r.ebx = static_cast<std::uint32_t>(h);
  r.ecx = 0;
  return Dos(r);
}

void DosOs::Reserve(Handle, std::int64_t) {}

IoCode DosOs::Close(Handle h) {
  if (h >= 0 && h < kHandles) opened_[h].clear();
  return CloseHandle(h);
}

bool DosOs::SameFile(Handle h, std::string_view name) {
  return h >= 0 && h < kHandles && !opened_[h].empty() && opened_[h] == FullPath(name);
}

IoCode DosOs::Remove(std::string_view name) {
  const AsciiZ z(name);
  if (!z.fits) return kBadName;
  const IoCode code = Delete(z);
  if (code == 0) ForgetTemp(name);
  return code;
}

void DosOs::Discard(Handle h, std::string_view name) {
  const bool device = IsDevice(h);
  // Emptied before its name goes, so that where DOS refuses the removal (a network drive's
  // rights, a sharing lock) no byte of the run stays behind, as the contract says.
  if (!device && Seek(h, 0) == 0) Truncate(h);
  Close(h);
  if (!device) Remove(name);
}

std::string DosOs::FullPath(std::string_view name) {
  // DOS's own expansion (int 21h 60h): drive, directory, name, in upper case.
  const AsciiZ z(name);
  char full[128] = {};
  Regs r;
  r.eax = 0x6000;
  r.ds = dos_call::SegmentOf(z.text);
  r.esi = dos_call::OffsetOf(z.text);
  r.es = dos_call::SegmentOf(full);
  r.edi = dos_call::OffsetOf(full);
  if (!z.fits || Dos(r) != 0) return UpperAscii(name);
  return full;
}

bool DosOs::TakeBreak(std::uint32_t& interrupted_at) {
  bool taken = TakeCtrlCKey();
  if (dos_call::qsh_dos_break_flag != 0) {
    dos_call::qsh_dos_break_flag = 0;
    taken = true;
  }
  interrupted_at = kOutsideOurCode;
  return taken;
}

int DosOs::TakeEndSignal() {
  return 0;
}
void DosOs::EndBySignal(int) {}
void DosOs::LockMemory(const void*, std::size_t) {}
void DosOs::UnlockMemory(const void*, std::size_t) {}

void DosOs::ForgetArgument(int position) {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  if (!dos_call::ArgumentInTail(position, offset, length)) return;
  volatile auto* tail =
      dos_call::Linear<char>(static_cast<std::uint32_t>(dos_call::qsh_dos_psp_segment) * 16 + 0x81);
  for (std::uint32_t i = 0; i < length; ++i) tail[offset + i] = ' ';
}

}  // namespace qsh::platform
