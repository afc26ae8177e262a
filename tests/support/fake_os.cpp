#include "support/fake_os.h"

#include <algorithm>
#include <cstring>

#include "platform/names.h"

namespace qsh::testing {

using platform::IoCode;
using platform::IoOp;
namespace dos = platform::dos;

namespace {

// A NUL would shorten the name to another file's: such a name designates no file.
bool HasNul(std::string_view name) {
  return name.find('\0') != std::string_view::npos;
}

}  // namespace

FakeOs::FakeOs() {
  dirs_.insert("/");
  AddDir(cwd);
}

void FakeOs::AddDir(const std::string& path) {
  std::string full = FullPath(path);
  while (full != "/") {
    dirs_.insert(full);
    full = Parent(full);
  }
}

void FakeOs::AddReadOnlyDir(const std::string& path) {
  AddDir(path);
  read_only_dirs_.insert(FullPath(path));
}

void FakeOs::PutFile(const std::string& name, std::string bytes, std::uint32_t mode) {
  const std::string full = FullPath(name);
  AddDir(Parent(full));
  files_[full] = std::make_shared<Inode>(Inode{std::move(bytes), mode});
}

std::optional<std::uint32_t> FakeOs::FileMode(const std::string& name) const {
  const auto it = files_.find(const_cast<FakeOs*>(this)->FullPath(name));
  if (it == files_.end()) return std::nullopt;
  return it->second->mode;
}

void FakeOs::Link(const std::string& existing, const std::string& new_name) {
  files_[FullPath(new_name)] = files_.at(FullPath(existing));
}

void FakeOs::AddDevice(const std::string& name, bool full) {
  AddDir(Parent(FullPath(name)));
  files_[FullPath(name)] = std::make_shared<Inode>(Inode{{}, 0666, true, full});
}

std::optional<std::string> FakeOs::FileBytes(const std::string& name) const {
  const auto it = files_.find(const_cast<FakeOs*>(this)->FullPath(name));
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

std::vector<std::string> FakeOs::FileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, inode] : files_) names.push_back(name);
  return names;
}

IoCode FakeOs::Injected(IoOp op) {
  const int nth = ++calls[op];
  for (const Fault& f : faults) {
    if (f.op == op && f.nth == nth) return f.code;
  }
  return 0;
}

std::string FakeOs::Parent(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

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
    if (seen.insert(inode.get()).second) used += static_cast<std::int64_t>(inode->bytes.size());
  }
  return used;
}

platform::Handle FakeOs::NewHandle(std::shared_ptr<Inode> inode, bool writable) {
  const platform::Handle h = next_handle_++;
  handles_[h] = Open{std::move(inode), 0, writable};
  return h;
}

FakeOs::Open* FakeOs::Find(platform::Handle h) {
  const auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

IoCode FakeOs::ConsoleWrite(const std::uint8_t* data, std::size_t n) {
  if (const IoCode code = Injected(IoOp::kConsole)) return code;
  console.append(reinterpret_cast<const char*>(data), n);
  return 0;
}

IoCode FakeOs::OpenRead(std::string_view name, platform::Handle& handle) {
  handle = platform::kNoHandle;
  if (calls[IoOp::kOpen] == 0) arguments_at_first_open = argument_memory;
  if (const IoCode code = Injected(IoOp::kOpen)) return code;
  if (HasNul(name)) return dos::kPathNotFound;
  const std::string full = FullPath(name);
  if (name.empty()) return dos::kFileNotFound;
  const auto it = files_.find(full);
  if (it == files_.end()) {
    if (dirs_.contains(full)) return dos::kFileNotFound;
    if (const IoCode code = CheckParent(full, false)) return code;
    return dos::kFileNotFound;
  }
  if (it->second->device) return dos::kFileNotFound;
  handle = NewHandle(it->second, false);
  return 0;
}

IoCode FakeOs::Create(std::string_view name, platform::NewFile access, platform::Handle& handle) {
  handle = platform::kNoHandle;
  if (const IoCode code = Injected(IoOp::kCreate)) return code;
  if (HasNul(name)) return dos::kPathNotFound;
  const std::string full = FullPath(name);
  if (name.empty()) return dos::kPathNotFound;
  if (dirs_.contains(full)) return dos::kAccessDenied;
  if (const IoCode code = CheckParent(full, true)) return code;
  auto& inode = files_[full];
  if (!inode) {
    inode = std::make_shared<Inode>();
    inode->mode = (access == platform::NewFile::kPrivate ? 0600u : 0666u) & ~umask;
  }
  inode->bytes.clear();
  handle = NewHandle(inode, true);
  return 0;
}

IoCode FakeOs::CreateTemp(std::string_view near_name, std::string& temp_name,
                          platform::Handle& handle) {
  handle = platform::kNoHandle;
  if (const IoCode code = Injected(IoOp::kCreate)) return code;
  const std::string full = FullPath(near_name);
  if (const IoCode code = CheckParent(full, true)) return code;
  auto inode = std::make_shared<Inode>();
  inode->mode = 0600;
  temp_name.clear();
  if (!unnamed_temp_files) {
    temp_name = Parent(full) + "/.qsh-temp-" + std::to_string(++temp_counter_);
    files_[temp_name] = inode;
  }
  handle = NewHandle(inode, true);
  return 0;
}

IoCode FakeOs::Replace(platform::Handle h, std::string_view temp_name, std::string_view target) {
  const IoCode code = Injected(IoOp::kRename);
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  const std::shared_ptr<Inode> inode = f->inode;
  handles_.erase(h);  // closed whatever the outcome
  if (code != 0) return code;
  const std::string to = FullPath(target);
  if (const auto old = files_.find(to); old != files_.end()) inode->mode = old->second->mode;
  if (!temp_name.empty() && files_.erase(FullPath(temp_name)) == 0) return dos::kFileNotFound;
  files_[to] = inode;
  replaced.push_back(std::string(temp_name) + " -> " + to);
  return 0;
}

IoCode FakeOs::Size(platform::Handle h, std::int64_t& size) {
  if (const IoCode code = Injected(IoOp::kSize)) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  size = static_cast<std::int64_t>(f->inode->bytes.size());
  return 0;
}

IoCode FakeOs::Seek(platform::Handle h, std::int64_t position) {
  if (const IoCode code = Injected(IoOp::kSeek)) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  if (position < 0) return dos::kInvalidFunction;  // the call does not fit: EINVAL
  f->position = position;
  return 0;
}

IoCode FakeOs::Read(platform::Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  if (const IoCode code = Injected(IoOp::kRead)) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  if (change_at_read && change_at_read->nth == calls[IoOp::kRead]) {
    f->inode->bytes.resize(static_cast<std::size_t>(change_at_read->size), 'g');
  }
  const auto size = static_cast<std::int64_t>(f->inode->bytes.size());
  const std::int64_t available = std::max<std::int64_t>(0, size - f->position);
  got = static_cast<std::uint32_t>(std::min<std::int64_t>(n, available));
  if (got) std::memcpy(buffer, f->inode->bytes.data() + f->position, got);
  f->position += got;
  return 0;
}

IoCode FakeOs::Write(platform::Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) {
  put = 0;
  if (const IoCode code = Injected(IoOp::kWrite)) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  if (!f->writable) return dos::kAccessDenied;
  if (f->inode->device) {
    put = f->inode->full ? 0 : n;  // a device keeps nothing
    return 0;
  }
  std::int64_t room = n;
  if (disk_space >= 0) room = std::max<std::int64_t>(0, disk_space - UsedSpace());
  put = static_cast<std::uint32_t>(std::min<std::int64_t>({n, room, max_write}));
  std::string& bytes = f->inode->bytes;
  if (static_cast<std::int64_t>(bytes.size()) < f->position + put) {
    bytes.resize(static_cast<std::size_t>(f->position + put));
  }
  if (put) std::memcpy(bytes.data() + f->position, buffer, put);
  f->position += put;
  return 0;
}

IoCode FakeOs::Truncate(platform::Handle h) {
  if (const IoCode code = Injected(IoOp::kTruncate)) return code;
  Open* f = Find(h);
  if (!f) return dos::kInvalidHandle;
  if (!f->writable) return dos::kAccessDenied;
  f->inode->bytes.resize(static_cast<std::size_t>(f->position));
  return 0;
}

void FakeOs::Reserve(platform::Handle h, std::int64_t bytes) {
  const Open* f = Find(h);
  if (!f) return;
  for (const auto& [name, inode] : files_) {
    if (inode == f->inode) reserved.emplace_back(name, bytes);
  }
}

IoCode FakeOs::Close(platform::Handle h) {
  const IoCode code = Injected(IoOp::kClose);
  // The handle is gone whatever the result, as with close(2).
  if (handles_.erase(h) == 0) return dos::kInvalidHandle;
  return code;
}

bool FakeOs::SameFile(platform::Handle h, std::string_view name) {
  Open* f = Find(h);
  const auto it = files_.find(FullPath(name));
  return f && it != files_.end() && it->second == f->inode;
}

IoCode FakeOs::Missing(const std::string& full) const {
  return dirs_.contains(Parent(full)) ? dos::kFileNotFound : dos::kPathNotFound;
}

IoCode FakeOs::Rename(std::string_view from, std::string_view to) {
  if (const IoCode code = Injected(IoOp::kRename)) return code;
  const std::string source = FullPath(from);
  const std::string target = FullPath(to);
  const auto it = files_.find(source);
  if (it == files_.end()) return Missing(source);
  if (const IoCode code = CheckParent(target, true)) return code;
  if (dirs_.contains(target)) return dos::kAccessDenied;
  auto inode = it->second;
  files_.erase(it);
  files_[target] = inode;
  return 0;
}

IoCode FakeOs::Remove(std::string_view name) {
  if (const IoCode code = Injected(IoOp::kRemove)) return code;
  const std::string full = FullPath(name);
  if (dirs_.contains(full)) return dos::kAccessDenied;
  return files_.erase(full) ? 0 : Missing(full);
}

void FakeOs::Discard(platform::Handle h, std::string_view name) {
  Open* f = Find(h);
  if (!f) return;
  const auto it = files_.find(FullPath(name));
  if (it != files_.end() && it->second == f->inode) {
    files_.erase(it);
  } else if (!f->inode->device) {
    f->inode->bytes.clear();  // reached through another name: emptied, as the systems do
  }
  handles_.erase(h);
}

std::string FakeOs::FullPath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return platform::NormalisePath(name);
  return platform::NormalisePath(cwd + "/" + std::string(name));
}

int FakeOs::TakeEndSignal() {
  return ++end_checks_ == end_signal_at_check ? end_signal : 0;
}

void FakeOs::LockMemory(const void* data, std::size_t n) {
  locked[data] = n;
  std::size_t total = 0;
  for (const auto& [start, size] : locked) total += size;
  most_locked = std::max(most_locked, total);
}

void FakeOs::UnlockMemory(const void* data, std::size_t n) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (std::any_of(bytes, bytes + n, [](std::uint8_t b) { return b != 0; })) ++unwiped_unlocks;
  locked.erase(data);
}

void FakeOs::ForgetArgument(int position) {
  if (position < 1 || static_cast<std::size_t>(position) > argument_memory.size()) return;
  std::string& arg = argument_memory[static_cast<std::size_t>(position) - 1];
  std::fill(arg.begin(), arg.end(), '\0');
}

bool FakeOs::TakeBreak(std::uint32_t& interrupted_at) {
  if (++break_checks_ != break_at_check) return false;
  interrupted_at = break_offset;
  return true;
}

}  // namespace qsh::testing
