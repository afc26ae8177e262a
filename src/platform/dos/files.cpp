// Files: names as DOS takes them, opening, the transfers, closing and removing, full paths, and
// the table of what the program opened.
#include <algorithm>
#include <cstring>

#include "platform/dos/dos_os.h"
#include "platform/dos/internal.h"
#include "platform/names.h"

namespace qsh::platform {

namespace dos_detail {

AsciiZ::AsciiZ(std::string_view name) {
  const std::size_t n = std::min(name.size(), sizeof text - 1);
  std::memcpy(text, name.data(), n);
  text[n] = 0;
  fits = n == name.size() && std::memchr(name.data(), 0, name.size()) == nullptr;
}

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

IoCode Delete(const AsciiZ& name) {
  Regs r;
  r.eax = 0x4100;
  dos_call::PointAt(r, name.text);
  return Dos(r);
}

}  // namespace dos_detail

using namespace dos_detail;

namespace {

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

}  // namespace

void DosOs::Note(Handle h, std::string_view name) {
  if (h >= 0 && h < kHandles) opened_[h] = FullPath(name);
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

}  // namespace qsh::platform
