/*
 * Answers the calls of platform::Os from maps in memory, so that a test can stage files, links,
 * devices and faults and then look at what was done. Names go through FullPath, Followed and
 * Unmirrored to a key of files_, whose inodes are shared by hard links and open handles, so a
 * handle keeps its file when the name goes. Calls that can fail on demand pass through Injected,
 * which traces and counts them: the order of calls decides which one a fault hits. ConsoleAsideFor
 * sets a flag that ConsoleWrite, FindOutput and OpenDevice act on later.
 */
#include "support/fake_os.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/names.h"
#include "platform/temp_names.h"

namespace qsh::testing {

using platform::IoCode;
using platform::IoOp;
namespace dos = platform::dos;

namespace {

// A NUL would shorten the name to another file's: such a name designates no file.
bool HasNul(std::string_view name) {
  return name.find('\0') != std::string_view::npos;
}

// Names as on Linux: components of up to 255 bytes.
constexpr platform::NameRules kNames{"/", 255, SIZE_MAX};

}  // namespace

// The root goes in by hand because AddDir stops at "/" without inserting it. A cwd that a test
// sets later needs an AddDir of its own.
FakeOs::FakeOs() {
  dirs_.insert("/");
  AddDir(cwd);
}

// Registers the ancestors too: "/a/b/c" adds "/a/b/c", "/a/b" and "/a". CheckParent can therefore
// look at the immediate parent alone.
void FakeOs::AddDir(const std::string& path) {
  std::string full = FullPath(path);
  while (full != "/") {
    dirs_.insert(full);
    full = Parent(full);
  }
}

// Marks this directory only; a subdirectory stays writable, as CheckParent asks about the
// immediate parent.
void FakeOs::AddReadOnlyDir(const std::string& path) {
  AddDir(path);
  read_only_dirs_.insert(FullPath(path));
}

void FakeOs::AddAppendOnlyDir(const std::string& path) {
  AddDir(path);
  append_only_dirs_.insert(FullPath(path));
}

// The name must already be unmirrored, since the set holds directories under their own names.
bool FakeOs::InAppendOnlyDir(const std::string& real) const {
  return append_only_dirs_.contains(Parent(real));
}

void FakeOs::PutFile(const std::string& name, std::string bytes, std::uint32_t mode) {
  const std::string full = FullPath(name);
  AddDir(Parent(full));
  // A new inode, not new bytes in the old one: open handles and other hard links keep the former
  // content. The owner is uid as it is at this moment.
  files_[full] = std::make_shared<Inode>(Inode{std::move(bytes), mode, false, false, uid});
}

void FakeOs::SetOwner(const std::string& name, std::uint32_t owner) {
  // The owner belongs to the inode, so hard links change with it; at() throws when there is no
  // such file.
  files_.at(FullPath(name))->owner = owner;
}

std::optional<std::uint32_t> FakeOs::FileOwner(const std::string& name) const {
  // FullPath is not const in the interface but only reads cwd, so the cast modifies nothing.
  const auto it = files_.find(const_cast<FakeOs*>(this)->FullPath(name));
  if (it == files_.end()) return std::nullopt;
  return it->second->owner;
}

// Compares inodes rather than names, so a hard link, a symbolic link or a mirrored name of the
// output file counts as standard output too.
bool FakeOs::IsStandardOutput(std::string_view name) {
  if (!standard_output || HasNul(name)) return false;
  const auto it = files_.find(Real(name));
  const auto out = files_.find(Real(*standard_output));
  return it != files_.end() && out != files_.end() && it->second == out->second;
}

bool FakeOs::ConsoleAsideFor(std::string_view output_name) {
  // Set on both outcomes: a later call with another name brings the console back to standard
  // output.
  console_aside_ = IsStandardOutput(output_name);
  return console_aside_;
}

std::optional<std::uint32_t> FakeOs::FileMode(const std::string& name) const {
  const auto it = files_.find(const_cast<FakeOs*>(this)->FullPath(name));
  if (it == files_.end()) return std::nullopt;
  return it->second->mode;
}

void FakeOs::Link(const std::string& existing, const std::string& new_name) {
  // The right side is evaluated first, so a missing existing file throws before an entry for
  // new_name is made.
  files_[FullPath(new_name)] = files_.at(FullPath(existing));
}

void FakeOs::Symlink(const std::string& target, const std::string& name) {
  // Kept as written and resolved at lookup, so the target may be missing or appear later. It must
  // not be empty, because Followed looks at its first character.
  symlinks_[FullPath(name)] = target;
}

void FakeOs::Mirror(const std::string& dir, const std::string& mirror) {
  AddDir(mirror);
  mirrors_[FullPath(mirror)] = FullPath(dir);
}

// With "/m" mirroring "/work", "/m/a" becomes "/work/a". The added "/" keeps "/m2/a" from matching
// "/m", and leaves the mirror's own name unmapped.
std::string FakeOs::Unmirrored(const std::string& full) const {
  for (const auto& [mirror, dir] : mirrors_) {
    if (full.starts_with(mirror + "/")) return dir + full.substr(mirror.size());
  }
  return full;
}

std::string FakeOs::Followed(std::string_view name) {
  std::string full = FullPath(name);
  // The limit ends a loop of links; the name returned is then still a link, which is how
  // FindOutput recognises the case.
  for (int links = 0; links < 40; ++links) {
    const auto it = symlinks_.find(Unmirrored(full));
    if (it == symlinks_.end()) break;
    // A relative target starts from the link's directory as the caller named it: "/work/a" with
    // target "b/c" gives "/work/b/c", and through a mirror the path stays in the mirror.
    full = it->second.front() == '/' ? FullPath(it->second)
                                     : FullPath(Parent(full) + "/" + it->second);
  }
  return full;
}

std::string FakeOs::Real(std::string_view name) {
  return Unmirrored(Followed(name));
}

void FakeOs::AddDevice(const std::string& name, bool full) {
  AddDir(Parent(FullPath(name)));
  // The owner is left at the Inode default, 0, not uid.
  files_[FullPath(name)] = std::make_shared<Inode>(Inode{{}, 0666, true, full});
}

std::optional<std::string> FakeOs::FileBytes(const std::string& name) const {
  const auto it = files_.find(const_cast<FakeOs*>(this)->FullPath(name));
  // No value means no such file; an empty string means a file without bytes.
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

std::vector<std::string> FakeOs::FileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, inode] : files_) names.push_back(name);
  return names;
}

std::string FakeOs::NameOf(std::string_view name) {
  // A name with a NUL is traced as given, since it designates no file.
  return HasNul(name) ? std::string(name) : FullPath(name);
}

std::string FakeOs::HandleName(platform::Handle h) const {
  const auto open = handles_.find(h);
  if (open == handles_.end()) return {};
  // Handles do not remember the name they were opened by. A file with several hard links is
  // reported under the first in sorted order, and one that has lost its name as unnamed.
  for (const auto& [name, inode] : files_) {
    if (inode == open->second.inode) return name;
  }
  return "<unnamed>";
}

// Two counts run here: nth over the calls of op, occurrence down over those that match. With
// writes about a, b, a, asking for the second "a" returns 3, the number a Fault needs.
int FakeOs::CallOf(platform::IoOp op, std::string_view what, int occurrence) const {
  int nth = 0;
  for (const auto& [traced, about] : trace) {
    if (traced != op) continue;
    ++nth;
    if (about.find(what) != std::string::npos && --occurrence == 0) return nth;
  }
  return 0;
}

IoCode FakeOs::Injected(IoOp op, std::string_view about) {
  trace.emplace_back(op, about);
  // Counted before any fault is looked up, so failed calls count as well. FindOutput, Create,
  // OpenDevice and CreateTemp share kCreate: a FindOutput followed by a CreateTemp uses up the
  // numbers 1 and 2.
  const int nth = ++calls[op];
  for (const Fault& f : faults) {
    if (f.op == op && f.nth == nth) return f.code;
  }
  return 0;
}

std::string FakeOs::Parent(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  // "/a/b" gives "/a"; "/a" gives "/", where a plain substr would give an empty string.
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Expects an unmirrored full path. A missing directory is reported ahead of a read-only one.
IoCode FakeOs::CheckParent(const std::string& path, bool for_write) const {
  const std::string parent = Parent(path);
  if (!dirs_.contains(parent)) return dos::kPathNotFound;
  if (for_write && read_only_dirs_.contains(parent)) return dos::kAccessDenied;
  return 0;
}

std::int64_t FakeOs::UsedSpace() const {
  std::set<const Inode*> seen;
  std::int64_t used = 0;
  for (const auto& [name, inode] : files_) {
    // The set lets a file with several hard links count once, as it takes its space once.
    if (seen.insert(inode.get()).second) used += static_cast<std::int64_t>(inode->bytes.size());
  }
  return used;
}

platform::Handle FakeOs::NewHandle(std::shared_ptr<Inode> inode, bool writable) {
  // Numbers only go up, so a closed handle is found invalid instead of leading to a file opened
  // later.
  const platform::Handle h = next_handle_++;
  handles_[h] = Open{std::move(inode), 0, writable};
  return h;
}

// The pointer holds until this handle is erased; opening others does not move it, as handles_ is a
// map.
FakeOs::Open* FakeOs::Find(platform::Handle h) {
  const auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

IoCode FakeOs::ConsoleWrite(const std::uint8_t* data, std::size_t n) {
  // On a fault none of the text is stored, though the trace still has it.
  if (const IoCode code = Injected(IoOp::kConsole, {reinterpret_cast<const char*>(data), n})) {
    return code;
  }
  (console_aside_ ? errors : console).append(reinterpret_cast<const char*>(data), n);
  return 0;
}

IoCode FakeOs::OpenRead(std::string_view name, platform::Handle& handle) {
  handle = platform::kNoHandle;
  // Must come before Injected, which raises the count; the copy is thus taken once, even if that
  // first open fails.
  if (calls[IoOp::kOpen] == 0) arguments_at_first_open = argument_memory;
  if (const IoCode code = Injected(IoOp::kOpen, name)) return code;
  if (HasNul(name)) return dos::kPathNotFound;
  const std::string full = Real(name);
  if (name.empty()) return dos::kFileNotFound;
  const auto it = files_.find(full);
  if (it == files_.end()) {
    if (dirs_.contains(full)) return dos::kFileNotFound;
    if (const IoCode code = CheckParent(full, false)) return code;
    return dos::kFileNotFound;
  }
  if (it->second->device) return dos::kFileNotFound;
  // The handle shares the inode: it sees later writes to the file, and still reads the old content
  // after Replace gives the name to another.
  handle = NewHandle(it->second, false);
  return 0;
}

IoCode FakeOs::FindOutput(std::string_view name, platform::OutputPlace& place) {
  place = {platform::OutputKind::kNew, std::string(name)};
  if (const IoCode code = Injected(IoOp::kCreate, NameOf(name))) return code;
  // Reported as a new file without an error; Create then refuses such a name with kPathNotFound.
  if (HasNul(name) || name.empty()) return 0;
  // Asked before the device and permission tests, because this file is to be appended to through
  // OpenDevice, not replaced.
  if (console_aside_ && IsStandardOutput(name)) {
    place.kind = platform::OutputKind::kStandardOutput;
    return 0;
  }
  // The path as the caller sees it: links followed, a mirror left a mirror.
  const std::string seen = Followed(name);
  if (symlinks_.contains(Unmirrored(seen))) return dos::kPathNotFound;  // links that loop
  const auto file = files_.find(Unmirrored(seen));
  if (file == files_.end()) {
    if (dirs_.contains(Unmirrored(seen))) {
      // A directory passes as a device here, and OpenDevice refuses it with kAccessDenied.
      place.kind = platform::OutputKind::kDevice;
    } else {
      // For a link whose target is missing this is the target's path, so the file is made there
      // and the link stays.
      place.path = seen;
    }
    return 0;
  }
  if (file->second->device) {
    place.kind = platform::OutputKind::kDevice;
    return 0;
  }
  // 0200 is the owner's write bit: mode 0444 is refused, 0644 passes.
  if ((file->second->mode & 0200) == 0) return dos::kAccessDenied;
  // Replacing the file would need a rename, which such a directory forbids, so the refusal comes
  // before any data is written.
  if (InAppendOnlyDir(Unmirrored(seen))) return dos::kAccessDenied;
  place = {platform::OutputKind::kRegular, seen};
  return 0;
}

IoCode FakeOs::Create(std::string_view name, platform::NewFile access, platform::Handle& handle) {
  handle = platform::kNoHandle;
  if (const IoCode code = Injected(IoOp::kCreate, NameOf(name))) return code;
  if (HasNul(name)) return dos::kPathNotFound;
  const std::string full = Unmirrored(FullPath(name));
  if (name.empty()) return dos::kPathNotFound;
  if (const IoCode code = CheckParent(full, true)) return code;
  // Links are not followed here: a symbolic link takes the name even when its target is missing.
  if (Taken(full)) return dos::kFileExists;
  auto inode = std::make_shared<Inode>();
  inode->owner = uid;
  // With umask 022, 0666 becomes 0644, while a private file stays 0600.
  inode->mode = (access == platform::NewFile::kPrivate ? 0600u : 0666u) & ~umask;
  files_[full] = inode;
  handle = NewHandle(inode, true);
  return 0;
}

IoCode FakeOs::OpenDevice(std::string_view name, platform::Handle& handle) {
  handle = platform::kNoHandle;
  if (const IoCode code = Injected(IoOp::kCreate, NameOf(name))) return code;
  const std::string full = Real(name);
  if (dirs_.contains(full)) return dos::kAccessDenied;
  const auto it = files_.find(full);
  if (it == files_.end()) return Missing(full);
  if (console_aside_ && IsStandardOutput(name)) {
    handle = NewHandle(it->second, true);
    // Writes go to the end, so bytes already in the output file are kept.
    handles_[handle].appending = true;
    return 0;
  }
  // Any other regular file is refused, so this call cannot overwrite one in place.
  if (!it->second->device) return dos::kAccessDenied;
  handle = NewHandle(it->second, true);
  return 0;
}

IoCode FakeOs::CreateTemp(std::string_view near_name, std::string& temp_name,
                          platform::Handle& handle) {
  handle = platform::kNoHandle;
  if (const IoCode code = Injected(IoOp::kCreate, NameOf(near_name))) return code;
  const std::string full = FullPath(near_name);
  if (const IoCode code = CheckParent(Unmirrored(full), true)) return code;
  if (const auto target = files_.find(Unmirrored(full));
      target != files_.end() && target->second->owner != uid && !may_give_away) {
    return dos::kAccessDenied;  // its owner could not be kept
  }
  auto inode = std::make_shared<Inode>();
  // Private until Replace gives it the mode of the file it takes the place of.
  inode->mode = 0600;
  inode->owner = uid;
  temp_name.clear();
  // Without a name the inode is held by its handle alone and temp_name stays empty, which tells
  // Replace that there is no name to remove.
  if (!unnamed_temp_files) {
    // Named as the systems name theirs; the random end is a count, so that runs repeat.
    const IoCode code = platform::MakeUnderFreshName(
        full, kNames, [this] { return static_cast<std::uint64_t>(++temp_counter_); },
        [&](const std::string& name) {
          const std::string real = Unmirrored(name);
          if (Taken(real)) return dos::kFileExists;
          files_[real] = inode;
          return IoCode{0};
        },
        temp_name);
    if (code != 0) {
      temp_name.clear();
      return dos::kAccessDenied;
    }
  }
  handle = NewHandle(inode, true);
  return 0;
}

IoCode FakeOs::Replace(platform::Handle h, std::string_view temp_name, std::string_view target) {
  // The code is held back until the handle is closed, because a faulted Replace closes it too.
  const IoCode code = Injected(IoOp::kRename, NameOf(target));
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  // A copy of the pointer, since erasing the handle destroys the Open that f points to.
  const std::shared_ptr<Inode> inode = f->inode;
  handles_.erase(h);  // closed whatever the outcome
  const std::string to = FullPath(target);
  const auto old = files_.find(Unmirrored(to));
  // Failures leave a named temporary file emptied and private, for the caller to remove.
  auto fail = [&](IoCode failure) {
    inode->bytes.clear();
    inode->mode = 0600;
    return failure;
  };
  // kUnconfirmed goes on: the file is put in place and the code returned at the end.
  if (code != 0 && code != dos::kUnconfirmed) return fail(code);
  if (InAppendOnlyDir(Unmirrored(to))) return fail(dos::kAccessDenied);
  if (old != files_.end()) {
    if (old->second->owner != inode->owner && !may_give_away) return fail(dos::kAccessDenied);
    // The new content takes over the old file's mode and owner; with no old file the inode keeps
    // its own.
    inode->mode = old->second->mode;
    inode->owner = old->second->owner;
  }
  if (!temp_name.empty() && files_.erase(Unmirrored(FullPath(temp_name))) == 0) {
    return dos::kFileNotFound;
  }
  // Only this name moves to the new inode; other hard links of the old file keep the old bytes.
  files_[Unmirrored(to)] = inode;
  replaced.push_back(std::string(temp_name) + " -> " + to);
  return code;
}

IoCode FakeOs::Size(platform::Handle h, std::int64_t& size) {
  if (const IoCode code = Injected(IoOp::kSize, HandleName(h))) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  size = static_cast<std::int64_t>(f->inode->bytes.size());
  return 0;
}

IoCode FakeOs::Seek(platform::Handle h, std::int64_t position) {
  if (const IoCode code = Injected(IoOp::kSeek, HandleName(h))) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  if (position < 0) return dos::kInvalidFunction;  // the call does not fit: EINVAL
  // May lie past the end: Read then gives 0 bytes, and Write fills the gap with zeros.
  f->position = position;
  return 0;
}

IoCode FakeOs::Read(platform::Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  if (const IoCode code = Injected(IoOp::kRead, HandleName(h))) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  // Injected has already counted this call, so nth 1 changes the file before the first read.
  // Growth is filled with 'g'.
  if (change_at_read && change_at_read->nth == calls[IoOp::kRead]) {
    f->inode->bytes.resize(static_cast<std::size_t>(change_at_read->size), 'g');
  }
  const auto size = static_cast<std::int64_t>(f->inode->bytes.size());
  // Never below 0, as the position may be past the end after a Seek or a shrink. With size 10 and
  // position 8, a read of 4 gets 2.
  const std::int64_t available = std::max<std::int64_t>(0, size - f->position);
  got = static_cast<std::uint32_t>(std::min<std::int64_t>({n, available, max_read}));
  if (got) std::memcpy(buffer, f->inode->bytes.data() + f->position, got);
  f->position += got;
  return 0;
}

IoCode FakeOs::Write(platform::Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) {
  put = 0;
  if (const IoCode code = Injected(IoOp::kWrite, HandleName(h))) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  if (!f->writable) return dos::kAccessDenied;
  if (f->inode->device) {
    // A device keeps nothing; what reached it is noted, as what a reader of a pipe would see.
    put = f->inode->full ? 0 : n;
    f->inode->bytes.append(static_cast<const char*>(buffer), put);
    return 0;
  }
  std::int64_t room = n;
  // A full disk shows as a short count with code 0: with disk_space 100 and 90 bytes used, a write
  // of 16 puts 10. The caller has to compare put with n.
  if (disk_space >= 0) room = std::max<std::int64_t>(0, disk_space - UsedSpace());
  put = static_cast<std::uint32_t>(std::min<std::int64_t>({n, room, max_write}));
  std::string& bytes = f->inode->bytes;
  if (f->appending) f->position = static_cast<std::int64_t>(bytes.size());
  // With 4 bytes in the file, a write of 2 at position 6 makes it 8 long, bytes 4 and 5 being
  // zero.
  if (static_cast<std::int64_t>(bytes.size()) < f->position + put) {
    bytes.resize(static_cast<std::size_t>(f->position + put));
  }
  if (put) std::memcpy(bytes.data() + f->position, buffer, put);
  f->position += put;
  return 0;
}

IoCode FakeOs::Truncate(platform::Handle h) {
  if (const IoCode code = Injected(IoOp::kTruncate, HandleName(h))) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  if (!f->writable) return dos::kAccessDenied;
  // The size becomes the handle's position, so callers Seek first; a position past the end
  // lengthens the file with zeros.
  f->inode->bytes.resize(static_cast<std::size_t>(f->position));
  return 0;
}

void FakeOs::Reserve(platform::Handle h, std::int64_t bytes) {
  const Open* f = Find(h);
  if (!f) return;
  // Only noted, not applied: disk space and file size stay as they are. An unnamed file leaves no
  // entry.
  for (const auto& [name, inode] : files_) {
    if (inode == f->inode) reserved.emplace_back(name, bytes);
  }
}

IoCode FakeOs::Close(platform::Handle h) {
  // The name has to be looked up before the handle is erased, or the trace would lose it.
  const IoCode code = Injected(IoOp::kClose, HandleName(h));
  // The handle is gone whatever the result, as with close(2).
  if (handles_.erase(h) == 0) return dos::kInvalidHandle;
  return code;
}

bool FakeOs::SameFile(platform::Handle h, std::string_view name) {
  Open* f = Find(h);
  // A mirror's files look like other files, as a FUSE or network mount's do.
  if (Unmirrored(FullPath(name)) != FullPath(name)) return false;
  const auto it = files_.find(Real(name));
  return f && it != files_.end() && it->second == f->inode;
}

bool FakeOs::Taken(const std::string& real) const {
  return files_.contains(real) || dirs_.contains(real) || symlinks_.contains(real);
}

IoCode FakeOs::Missing(const std::string& full) const {
  return dirs_.contains(Parent(full)) ? dos::kFileNotFound : dos::kPathNotFound;
}

IoCode FakeOs::Remove(std::string_view name) {
  if (const IoCode code = Injected(IoOp::kRemove, NameOf(name))) return code;
  const std::string full = Unmirrored(FullPath(name));
  if (dirs_.contains(full)) return dos::kAccessDenied;
  // Asked only of files that exist, so a missing name is still reported as missing.
  if (files_.contains(full) && InAppendOnlyDir(full)) return dos::kAccessDenied;
  // Removes one name; other hard links and open handles keep the inode.
  return files_.erase(full) ? 0 : Missing(full);
}

void FakeOs::Discard(platform::Handle h, std::string_view name) {
  Open* f = Find(h);
  if (!f) return;
  const auto it = files_.find(Unmirrored(FullPath(name)));
  // Injected stands last in the condition below, so a removal is counted only when it would really
  // be tried. If it is made to fail, the file is emptied instead. The handle is closed in each
  // case.
  if (f->inode->device) {
    // A device is never the run's to remove.
  } else if (it != files_.end() && it->second == f->inode && !InAppendOnlyDir(it->first) &&
             Injected(IoOp::kRemove, it->first) == 0) {
    files_.erase(it);
  } else {
    f->inode->bytes.clear();  // reached through another name: emptied, as the systems do
  }
  handles_.erase(h);
}

std::string FakeOs::FullPath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return platform::NormalisePath(name);
  return platform::NormalisePath(cwd + "/" + std::string(name));
}

int FakeOs::TakeEndSignal() {
  // Equality, not at least, gives the signal to one check only. The count starts at 1, so the
  // default 0 means no signal.
  return ++end_checks_ == end_signal_at_check ? end_signal : 0;
}

void FakeOs::LockMemory(const void* data, std::size_t n) {
  // Keyed by start address: locking the same address again replaces its size instead of adding to
  // it.
  locked[data] = n;
  std::size_t total = 0;
  for (const auto& [start, size] : locked) total += size;
  most_locked = std::max(most_locked, total);
}

void FakeOs::UnlockMemory(const void* data, std::size_t n) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Reads the n bytes, so the memory must still be allocated; one non-zero byte is enough to count
  // the unlock.
  if (std::any_of(bytes, bytes + n, [](std::uint8_t b) { return b != 0; })) ++unwiped_unlocks;
  locked.erase(data);
}

void FakeOs::ForgetArgument(int position) {
  if (position < 1 || static_cast<std::size_t>(position) > argument_memory.size()) return;
  // Positions start at 1: position 3 is element 2. The bytes are zeroed but the length stays, and
  // positions outside the list are ignored above.
  std::string& arg = argument_memory[static_cast<std::size_t>(position) - 1];
  std::fill(arg.begin(), arg.end(), '\0');
}

bool FakeOs::TakeBreak(std::uint32_t& interrupted_at) {
  // Fires on one check only; on the others interrupted_at is left untouched.
  if (++break_checks_ != break_at_check) return false;
  interrupted_at = break_offset;
  return true;
}

}  // namespace qsh::testing
