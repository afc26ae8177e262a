// An in-memory OS for in-process tests: captured console, fixed clock, files and
// directories in memory, and faults on demand (the k-th call of an operation fails, writes
// are cut short, the disk fills up, a user break arrives).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/code_address.h"
#include "platform/dos_codes.h"
#include "platform/os.h"

namespace qsh::testing {

class FakeOs final : public platform::Os {
 public:
  FakeOs();

  // Console: standard output, and standard error once ConsoleAsideFor moved the console there.
  std::string console;
  std::string errors;
  // The file that standard output is (opened for appending, as `>>` opens it); none: a pipe
  // or terminal no name leads to.
  std::optional<std::string> standard_output;
  platform::ConsoleText console_form = platform::ConsoleText::kAsIs;

  // Clock: 23 December 2026, 04:39:16.25 unless a test sets another.
  platform::Date date{2026, 12, 23};
  platform::TimeOfDay time{4, 39, 16, 25};

  // File system. Names are normalised against cwd, as the Linux one does.
  std::string cwd = "/work";
  void AddDir(const std::string& path);
  void AddReadOnlyDir(const std::string& path);
  // A directory in which names can be made but not removed or renamed (chattr +a).
  void AddAppendOnlyDir(const std::string& path);
  void PutFile(const std::string& name, std::string bytes, std::uint32_t mode = 0644);
  void Link(const std::string& existing, const std::string& new_name);  // a hard link
  // A symbolic link: name reads as target, taken relative to name's directory.
  void Symlink(const std::string& target, const std::string& name);
  // A mirror of dir under another name (as a FUSE or network mount of it is): the same files,
  // which SameFile cannot tell apart from others.
  void Mirror(const std::string& dir, const std::string& mirror);
  // A character device: no input file; written, it takes every byte, or none when full.
  // FileBytes tells what reached it.
  void AddDevice(const std::string& name, bool full);
  std::optional<std::string> FileBytes(const std::string& name) const;
  std::optional<std::uint32_t> FileMode(const std::string& name) const;  // permission bits
  // Owners: files are the process's user's unless a test gives them to another; only a
  // privileged process may give a file away.
  std::uint32_t uid = 1000;
  bool may_give_away = false;
  void SetOwner(const std::string& name, std::uint32_t owner);
  std::optional<std::uint32_t> FileOwner(const std::string& name) const;
  std::vector<std::string> FileNames() const;  // every file, full paths, sorted
  std::uint32_t umask = 022;
  // Temporary files without a name, as on Linux with O_TMPFILE; otherwise hidden named ones.
  bool unnamed_temp_files = false;
  // What Replace did, one entry per call: "temp -> target", the temp empty when unnamed. A
  // Replace fault of code dos::kUnconfirmed puts the result in place and then reports it,
  // as a failed flush of the directory does.
  std::vector<std::string> replaced;
  int OpenHandles() const { return static_cast<int>(handles_.size()); }

  // Faults.
  struct Fault {
    platform::IoOp op;
    int nth;  // 1-based count of calls of op
    platform::IoCode code;
  };
  std::vector<Fault> faults;
  std::uint32_t max_write = 0xFFFFFFFFu;  // bytes one Write call stores at most
  std::uint32_t max_read = 0xFFFFFFFFu;   // bytes one Read call gives at most, as a pipe may
  std::int64_t disk_space = -1;           // bytes the files may hold in all; -1: no limit
  int break_at_check = 0;                 // the k-th break check finds a break
  std::uint32_t break_offset = platform::kOutsideOurCode;
  std::map<platform::IoOp, int> calls;
  // Every call in order, with what it was about: a full file name, or a console write's text.
  std::vector<std::pair<platform::IoOp, std::string>> trace;
  // The count of op's call (as Fault::nth counts) that is the occurrence-th about a name or
  // text containing what; 0 when there is none. Taken from a clean run, it names a call by
  // what it does rather than by its place.
  int CallOf(platform::IoOp op, std::string_view what, int occurrence = 1) const;
  // The file read by the nth Read call takes this size just before it (shrinks or grows).
  struct ReadChange {
    int nth;
    std::int64_t size;
  };
  std::optional<ReadChange> change_at_read;
  // The k-th check finds a request to end by this signal; EndBySignal notes it.
  int end_signal_at_check = 0;
  int end_checks() const { return end_checks_; }      // checks made so far
  int break_checks() const { return break_checks_; }  // break checks made so far
  int end_signal = 15;
  int ended_by_signal = 0;
  // Locked memory: what is locked now, the most bytes locked at once, and the unlocks of
  // memory that still held a non-zero byte (not wiped by its owner).
  std::map<const void*, std::size_t> locked;
  std::size_t most_locked = 0;
  int unwiped_unlocks = 0;
  // The program's argument memory (arguments after the program's name), as ForgetArgument
  // leaves it, and as it was when the first file was opened.
  std::vector<std::string> argument_memory;
  std::vector<std::string> arguments_at_first_open;
  // Every Reserve hint, as file name and bytes, in the order given.
  std::vector<std::pair<std::string, std::int64_t>> reserved;

  // Os.
  platform::ConsoleText ConsoleForm() override { return console_form; }
  platform::IoCode ConsoleWrite(const std::uint8_t* data, std::size_t n) override;
  bool ConsoleAsideFor(std::string_view output_name) override;
  platform::Date Today() override { return date; }
  platform::TimeOfDay Now() override { return time; }
  platform::IoCode OpenRead(std::string_view name, platform::Handle& handle) override;
  platform::IoCode FindOutput(std::string_view name, platform::OutputPlace& place) override;
  platform::IoCode Create(std::string_view name, platform::NewFile access,
                          platform::Handle& handle) override;
  platform::IoCode OpenDevice(std::string_view name, platform::Handle& handle) override;
  platform::IoCode CreateTemp(std::string_view near_name, std::string& temp_name,
                              platform::Handle& handle) override;
  platform::IoCode Replace(platform::Handle h, std::string_view temp_name,
                           std::string_view target) override;
  platform::IoCode Size(platform::Handle h, std::int64_t& size) override;
  platform::IoCode Seek(platform::Handle h, std::int64_t position) override;
  platform::IoCode Read(platform::Handle h, void* buffer, std::uint32_t n,
                        std::uint32_t& got) override;
  platform::IoCode Write(platform::Handle h, const void* buffer, std::uint32_t n,
                         std::uint32_t& put) override;
  platform::IoCode Truncate(platform::Handle h) override;
  void Reserve(platform::Handle h, std::int64_t bytes) override;
  platform::IoCode Close(platform::Handle h) override;
  bool SameFile(platform::Handle h, std::string_view name) override;
  platform::IoCode Remove(std::string_view name) override;
  void Discard(platform::Handle h, std::string_view name) override;
  std::string FullPath(std::string_view name) override;
  bool TakeBreak(std::uint32_t& interrupted_at) override;
  int TakeEndSignal() override;
  void EndBySignal(int signal) override { ended_by_signal = signal; }
  void LockMemory(const void* data, std::size_t n) override;
  void UnlockMemory(const void* data, std::size_t n) override;
  void ForgetArgument(int position) override;

 private:
  struct Inode {
    std::string bytes;
    std::uint32_t mode = 0644;
    bool device = false;
    bool full = false;
    std::uint32_t owner = 0;
  };
  struct Open {
    std::shared_ptr<Inode> inode;
    std::int64_t position = 0;
    bool writable = false;
    bool appending = false;  // every write goes to the end
  };

  // Counts the call and returns the fault's code when this call is meant to fail.
  platform::IoCode Injected(platform::IoOp op, std::string_view about);
  std::string NameOf(std::string_view name);
  std::string HandleName(platform::Handle h) const;
  std::string Parent(const std::string& path) const;
  // The full name with links on the way followed, a mirror left a mirror (as the caller sees it).
  std::string Followed(std::string_view name);
  // The full name under which files_ holds name: mirrors mapped, links on the way followed.
  std::string Real(std::string_view name);
  // A full name with a mirror's part mapped to the directory it mirrors.
  std::string Unmirrored(const std::string& full) const;
  platform::IoCode CheckParent(const std::string& path, bool for_write) const;
  // The code for a full path that names nothing: 2, or 3 when its directory is missing too.
  platform::IoCode Missing(const std::string& full) const;
  // Whether a file, a directory or a link already has this unmirrored full name.
  bool Taken(const std::string& real) const;
  std::int64_t UsedSpace() const;
  platform::Handle NewHandle(std::shared_ptr<Inode> inode, bool writable);
  bool IsStandardOutput(std::string_view name);
  bool InAppendOnlyDir(const std::string& real) const;
  Open* Find(platform::Handle h);

  std::set<std::string> dirs_;
  std::set<std::string> read_only_dirs_;
  std::set<std::string> append_only_dirs_;
  bool console_aside_ = false;
  std::map<std::string, std::shared_ptr<Inode>> files_;
  std::map<std::string, std::string> symlinks_;  // full name -> target as written
  std::map<std::string, std::string> mirrors_;   // full mirror name -> full directory
  std::map<platform::Handle, Open> handles_;
  platform::Handle next_handle_ = 5;
  int temp_counter_ = 0;
  int break_checks_ = 0;
  int end_checks_ = 0;
};

}  // namespace qsh::testing
