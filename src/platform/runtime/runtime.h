// The run time the program is written against: checked console and file operations with a
// DOS-style I/O result, the clock, the command line, and the termination sequence with its
// one exit-procedure slot.
//
// Any call in the first group below may end the program: a halt, a run-time error, a user
// break or a request to end, each taken at the call, unwinds to Execute, which runs the
// termination sequence and returns the exit code. Nothing else catches them. So every
// resource of the program must be released by a destructor on the way (the container wipes
// its secrets, the output file removes its temporary file), and destructors themselves call
// only the second group, which never ends the program.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_address.h"
#include "platform/os.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/console.h"
#include "platform/runtime/profile.h"

namespace qsh::platform {

class Runtime;

// The one slot of the exit-procedure chain.
struct ExitProc {
  void (*fn)(void* self, Runtime& rt) = nullptr;
  void* self = nullptr;
  explicit operator bool() const { return fn != nullptr; }
  friend bool operator==(const ExitProc&, const ExitProc&) = default;
};

// Where a run-time error arose: the code offset from the executable's load address.
struct ErrorAddress {
  bool set = false;
  std::uint32_t offset = 0;
};

// An error address as text in a build's form; no allocation.
class AddressText {
 public:
  AddressText(std::uint32_t offset, AddressForm form);
  operator std::string_view() const { return {text_, length_}; }

 private:
  char text_[24] = {};
  std::uint8_t length_ = 0;
};

// An open file of the run time. Transfers are counted in bytes. A file still open when it goes
// away is closed without a check: every stop unwinds through it, so no stop closes by hand.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (IsOpen()) os_->Close(handle);
  }
  bool IsOpen() const { return handle != kNoHandle; }

  Handle handle = kNoHandle;

 private:
  friend class Runtime;
  Os* os_ = nullptr;  // the system that opened it
};

class Runtime final : public Console, public Clock {
 public:
  Runtime(Os& os, const Profile& profile, std::vector<std::string> args);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // --- Calls that may end the program. ---

  // Console: each statement is written through at once and checked.
  void Emit(std::span<const std::string_view> parts, bool line_end) override;

  // Clock.
  Date Today() override;
  TimeOfDay Now() override;

  // Opens and creates run with the error stop suspended: they leave their result for
  // IoResult, which reads and clears it. A user break or request to end that is pending is
  // still taken, before the open and when the open was cut short by one.
  // Reset accepts regular files only, and no file that says it is empty but yields bytes
  // (a pseudo-file, whose size describes nothing): such a name is no input file (2). Its
  // look at the size and first byte is checked as the run's first size query and read.
  void Reset(File& f, std::string_view name);
  // What an output name stands for (see Os::FindOutput).
  void FindOutput(std::string_view name, OutputPlace& place);
  // Makes a new file; an existing one is never emptied (see Os::Create).
  void CreateNew(File& f, std::string_view name, NewFile access = NewFile::kShared);
  // Opens an existing device or FIFO to write through it (see Os::OpenDevice).
  void OpenDevice(File& f, std::string_view name);
  void CreateTemp(File& f, std::string_view near_name, std::string& temp_name);

  // Checked operations: a failure is a run-time error with the I/O result as its number.
  std::int64_t FileSize(File& f);
  void Seek(File& f, std::int64_t position);
  std::uint32_t BlockRead(File& f, void* buffer, std::uint32_t n);
  // A read made ahead of its turn: as BlockRead, except that a failing read (a break apart) is
  // kept in `failure` instead of stopping the run, for RaiseDeferred to report once the run
  // reaches the read's turn; the bytes read until then are counted.
  struct DeferredFailure {
    IoCode code = 0;
    const void* site = nullptr;
  };
  std::uint32_t BlockReadAhead(File& f, void* buffer, std::uint32_t n, DeferredFailure& failure);
  [[noreturn]] void RaiseDeferred(const DeferredFailure& failure);
  // Continues a partial write until all n bytes are stored or the device stores nothing
  // more; returns the bytes stored.
  std::uint32_t BlockWrite(File& f, const void* buffer, std::uint32_t n);
  void Truncate(File& f);
  void Close(File& f);
  // Closes f, a complete file from CreateTemp, and puts it in the place of target (see
  // Os::Replace); the caller then says that the result stands (ResultStands). Returns false
  // where the system did not confirm that it is on the disk.
  bool Replace(File& f, std::string_view temp_name, std::string_view target);

  // The name expanded to a full path, in upper case where the build has no long file names
  // (Profile::upper_case_names). Ends the program only as allocation does.
  std::string FExpand(std::string_view name);

  // Termination.
  [[noreturn]] void Halt(std::uint16_t code);
  [[noreturn]] void RunErrorAt(std::uint16_t code, std::uint32_t offset);

  // Runs the program body, then the termination sequence; returns the process exit code.
  template <class F>
  int Execute(F&& body) {
    return ExecuteImpl([](void* f) { (*static_cast<F*>(f))(); }, &body);
  }

  // The run time's own notice of a run-time error that no exit procedure cleared.
  void WriteDefaultNotice();

  // --- Calls that never end the program: for destructors and clean-up on the way out. ---

  const Profile& profile() const noexcept { return profile_; }
  // Moves the console to standard error when output_name is the very file that is standard
  // output (see Os::ConsoleAsideFor). Before the console is first written.
  void ConsoleAsideFor(std::string_view output_name) noexcept;
  // Command line by position, counted from 1; a missing position is empty. Not cut.
  std::string_view ParamStr(int position) const noexcept;
  // Wipes argument position from the run time's copy and from the process's argument
  // memory; it reads as empty from here on.
  void ForgetParam(int position) noexcept;

  IoCode IoResult() noexcept;

  // A hint that f, being written, will grow to bytes (see Os::Reserve).
  void Reserve(File& f, std::int64_t bytes) noexcept;
  // The run's result stands from here on (closed in place or put in place). A user break or
  // a request to end that comes later is dropped, and a console that fails from here on
  // loses only the closing lines: each could only report a failure after the work was done,
  // and an exit code other than 0 must mean that the file the run replaces is as it was.
  void ResultStands() noexcept { result_stands_ = true; }

  void CloseQuietly(File& f) noexcept;
  // The result of the removal: 0, or why name is still there (2: it was not).
  IoCode RemoveQuietly(std::string_view name) noexcept;
  // A line of its own, for clean-up on the way out: written where the console still takes
  // it, never where a request to end was taken; the termination state stays as it was.
  void NoteQuietly(std::string_view a, std::string_view b, std::string_view c) noexcept;
  // Closes f, created as name, and throws its bytes away (see Os::Discard).
  void DiscardQuietly(File& f, std::string_view name) noexcept;

  bool SameFile(const File& f, std::string_view name) noexcept;

  // Memory that holds a secret is locked while it does (where the system allows); the owner
  // wipes it before unlocking.
  void LockSecret(const void* data, std::size_t n) noexcept;
  void UnlockSecret(const void* data, std::size_t n) noexcept;

  ExitProc exit_proc;
  std::uint16_t exit_code = 0;
  ErrorAddress error_address;

 private:
  int ExecuteImpl(void (*body)(void*), void* ctx);
  [[noreturn]] void Fail(IoCode code, const void* site);
  void CheckBreak(const void* site);
  // An open or create with the error stop suspended: its result waits for IoResult.
  template <class OpenFn>
  void OpenSuspended(File& f, const void* site, OpenFn open);
  // What every checked file operation does first: take a pending break, refuse a closed file.
  void BeginFileOp(const File& f, const void* site);
  std::uint32_t ReadBlock(File& f, void* buffer, std::uint32_t n, const void* site,
                          DeferredFailure& failure);

  Os& os_;
  const Profile& profile_;
  std::vector<std::string> args_;
  IoCode io_result_ = 0;
  ConsoleText console_form_ = ConsoleText::kAsIs;
  bool terminating_ = false;
  bool result_stands_ = false;
  bool console_lost_ = false;  // the console failed after the result stood
  // A request to end by this signal was taken: everything unwinds, nothing more is written,
  // and the process ends by the signal.
  int end_signal_ = 0;
  // Console staging: one statement is encoded here and written in as few calls as fit.
  std::uint8_t out_[1024] = {};
};

}  // namespace qsh::platform
