// The run time the program is written against: checked console and file operations with a
// DOS-style I/O result, the clock, the command line, and the termination sequence with its
// one exit-procedure slot.
//
// Halts and run-time errors end the program from any depth: they unwind to Execute, which
// runs the termination sequence and returns the exit code. Nothing else catches them.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/code_address.h"
#include "platform/console.h"
#include "platform/os.h"
#include "platform/profile.h"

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

// An open file of the run time. Transfers are counted in bytes.
struct File {
  Handle handle = kNoHandle;
  bool IsOpen() const { return handle != kNoHandle; }
};

class Runtime final : public Console, public Clock {
 public:
  Runtime(Os& os, const Profile& profile, std::vector<std::string> args);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const Profile& profile() const { return profile_; }
  Os& os() { return os_; }

  // Command line by position, counted from 1; a missing position is empty. Not cut.
  std::string_view ParamStr(int position) const;
  // Wipes argument position from the run time's copy and from the process's argument
  // memory; it reads as empty from here on.
  void ForgetParam(int position);

  // Console: each statement is written through at once and checked.
  void Emit(std::span<const std::string_view> parts, bool line_end) override;

  // Clock.
  Date GetDate() override;
  TimeOfDay GetTime() override;

  // Opens and creates run with the error stop suspended: they leave their result for
  // IoResult, which reads and clears it.
  void Reset(File& f, std::string_view name);
  void Rewrite(File& f, std::string_view name, NewFile access = NewFile::kShared);
  void RewriteTemp(File& f, std::string_view near_name, std::string& temp_name);
  IoCode IoResult();

  // Checked operations: a failure is a run-time error with the I/O result as its number.
  std::int64_t FileSize(File& f);
  void Seek(File& f, std::int64_t position);
  std::uint32_t BlockRead(File& f, void* buffer, std::uint32_t n);
  // Continues a partial write until all n bytes are stored or the device stores nothing
  // more; returns the bytes stored.
  std::uint32_t BlockWrite(File& f, const void* buffer, std::uint32_t n);
  void Truncate(File& f);
  void Close(File& f);
  // Not checked: a hint that f, being written, will grow to bytes (see Os::Reserve).
  void Reserve(File& f, std::int64_t bytes);
  // Closes f, a complete file from RewriteTemp, and puts it in the place of target (see
  // Os::Replace).
  void Replace(File& f, std::string_view temp_name, std::string_view target);

  // Not checked: for clean-up on the way out.
  void CloseQuietly(File& f);
  void EraseQuietly(std::string_view name);
  // Closes f, created as name, and throws its bytes away (see Os::Discard).
  void DiscardQuietly(File& f, std::string_view name);

  bool SameFile(const File& f, std::string_view name);

  // Memory that holds a secret is locked while it does (where the system allows); the owner
  // wipes it before unlocking.
  void LockSecret(const void* data, std::size_t n);
  void UnlockSecret(const void* data, std::size_t n);

  // The name expanded to a full path, in upper case where the build or the system has no
  // long file names.
  std::string FExpand(std::string_view name);

  // Termination.
  [[noreturn]] void Halt(std::uint16_t code);
  [[noreturn]] void RunError(std::uint16_t code);  // at the caller's address
  [[noreturn]] void RunErrorAt(std::uint16_t code, std::uint32_t offset);

  ExitProc exit_proc;
  std::uint16_t exit_code = 0;
  ErrorAddress error_address;

  // Runs the program body, then the termination sequence; returns the process exit code.
  template <class F>
  int Execute(F&& body) {
    return ExecuteImpl([](void* f) { (*static_cast<F*>(f))(); }, &body);
  }

  // The run time's own notice of a run-time error that no exit procedure cleared.
  void WriteDefaultNotice();

 private:
  int ExecuteImpl(void (*body)(void*), void* ctx);
  [[noreturn]] void Fail(IoCode code, const void* site);
  void CheckBreak(const void* site);
  // An open or create with the error stop suspended: its result waits for IoResult.
  template <class OpenFn>
  void OpenSuspended(File& f, const void* site, OpenFn open);
  // What every checked file operation does first: take a pending break, refuse a closed file.
  void BeginFileOp(const File& f, const void* site);

  Os& os_;
  const Profile& profile_;
  std::vector<std::string> args_;
  IoCode io_result_ = 0;
  bool utf8_console_ = false;
  bool terminating_ = false;
  // A request to end by this signal was taken: everything unwinds, nothing more is written,
  // and the process ends by the signal.
  int end_signal_ = 0;
  // Console staging: one statement is encoded here and written in as few calls as fit.
  std::uint8_t out_[1024] = {};
};

}  // namespace qsh::platform
