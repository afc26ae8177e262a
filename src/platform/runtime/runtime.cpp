#include "platform/runtime/runtime.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/code_address.h"
#include "platform/cp437.h"
#include "platform/dos_codes.h"
#include "platform/names.h"
#include "platform/secure_wipe.h"

namespace qsh::platform {

namespace {

#if defined(__cpp_exceptions)
// Thrown by the stops and caught only by Runtime::ExecuteImpl.
struct Termination {};
[[noreturn]] void Stop() {
  throw Termination{};
}
// Runs fn; false when a stop ended it.
template <class F>
bool RunToStop(Runtime*, F&& fn) {
  try {
    fn();
    return true;
  } catch (const Termination&) {
    return false;
  }
}
#else
// A build without exceptions (DOS): a stop jumps back to the termination sequence over the
// frames between, whose destructors do not run. The system's end stands in for them: its
// start-up wipes all of the program's memory, and its Os removes the temporary files it made.
void** g_resume = nullptr;
Runtime* g_executing = nullptr;  // the run time whose body or exit procedure runs
[[noreturn]] void Stop() {
  __builtin_longjmp(g_resume, 1);
}
template <class F>
bool RunToStop(Runtime* rt, F&& fn) {
  void* here[5];
  void** const outer = g_resume;
  Runtime* const outer_rt = g_executing;
  g_resume = here;
  g_executing = rt;
  if (__builtin_setjmp(here) != 0) {
    g_resume = outer;
    g_executing = outer_rt;
    return false;
  }
  fn();
  g_resume = outer;
  g_executing = outer_rt;
  return true;
}
#endif

}  // namespace

#if !defined(__cpp_exceptions)
// A failure beneath the program that the system's start-up caught (DOS: a processor exception,
// the heap used up): a run-time error at offset while a program body or exit procedure runs;
// otherwise it returns, and the start-up reports it alone.
extern "C" void qsh_run_error(std::uint16_t code, std::uint32_t offset) {
  if (g_executing != nullptr) g_executing->RunErrorAt(code, offset);
}
#endif

AddressText::AddressText(std::uint32_t offset, AddressForm form) {
  auto append = [this](std::string_view part) {
    std::memcpy(text_ + length_, part.data(), part.size());
    length_ = static_cast<std::uint8_t>(length_ + part.size());
  };
  if (form == AddressForm::kFlat) {
    append("0:");
    append(DecimalText(offset));
  } else {
    // Real-mode form: segment * 16 + offset is the address, the offset below 64 KiB.
    const auto segment = static_cast<std::uint16_t>((offset >> 16) << 12);
    append(DecimalText(segment));
    append(":");
    append(DecimalText(offset & 0xFFFFu));
  }
}

Runtime::Runtime(Os& os, const Profile& profile, std::vector<std::string> args)
    : os_(os), profile_(profile), args_(std::move(args)), console_form_(os.ConsoleForm()) {}

std::string_view Runtime::ParamStr(int position) const noexcept {
  if (position < 1 || static_cast<std::size_t>(position) > args_.size()) return {};
  return args_[static_cast<std::size_t>(position) - 1];
}

void Runtime::ForgetParam(int position) noexcept {
  if (position < 1 || static_cast<std::size_t>(position) > args_.size()) return;
  std::string& arg = args_[static_cast<std::size_t>(position) - 1];
  SecureWipe(arg.data(), arg.size());
  arg.clear();
  os_.ForgetArgument(position);
}

void Runtime::ConsoleAsideFor(std::string_view output_name) noexcept {
  if (os_.ConsoleAsideFor(output_name)) console_form_ = os_.ConsoleForm();
}

void Runtime::CheckBreak(const void* site) {
  // A request to end is taken at every check, also while the exit procedures run: the
  // console may be gone with the terminal, so nothing more is written. Once the result
  // stands it is dropped, as a user break is: the run has done what it was asked.
  if (end_signal_ == 0) {
    const int signal = os_.TakeEndSignal();
    if (!result_stands_) end_signal_ = signal;
  }
  if (end_signal_ != 0) Stop();
  if (terminating_) return;
  std::uint32_t interrupted_at = 0;
  if (!os_.TakeBreak(interrupted_at) || result_stands_) return;
  if (profile_.on_break == BreakOutcome::kHalt255) Halt(255);
  // Interrupted outside our own code (inside a system call): report the call site instead.
  if (interrupted_at == kOutsideOurCode) interrupted_at = CodeOffset(site);
  RunErrorAt(0, interrupted_at);
}

void Runtime::Fail(IoCode code, const void* site) {
  if (code == dos::kBreak) {
    CheckBreak(site);
    // Not taken during the termination sequence, whose only operations are console writes:
    // the interrupted write counts as failed.
    code = dos::kWriteError;
  }
  RunErrorAt(code, CodeOffset(site));
}

QSH_NOINLINE void Runtime::Emit(std::span<const std::string_view> parts, bool line_end) {
  const void* const site = QSH_CALLER_ADDRESS();
  CheckBreak(site);
  if (console_lost_) return;
  auto write_out = [&](const std::uint8_t* data, std::size_t n) {
    if (n == 0 || console_lost_) return;
    IoCode code = os_.ConsoleWrite(data, n);
    // Once the result stands, a signal that cut the write short is dropped at the check,
    // and the line is written again (a few times at most: the signal may still be pending).
    for (int again = 0; code == dos::kBreak && result_stands_ && again < 3; ++again) {
      CheckBreak(site);
      code = os_.ConsoleWrite(data, n);
    }
    if (code == 0) return;
    if (code == dos::kBreak) CheckBreak(site);  // a request to end still ends the process
    // Once the result stands, a console that fails loses only the closing lines (or the
    // report of an unconfirmed result): its exit code stays what the run's was.
    if (result_stands_) {
      console_lost_ = true;
      return;
    }
    Fail(code, site);
  };
  if (console_form_ != ConsoleText::kAsIs) {
    std::string statement;
    for (std::string_view part : parts) statement.append(part);
    std::string rendered;
    if (console_form_ == ConsoleText::kUtf8) {
      AppendCp437AsUtf8(statement, rendered);
    } else {
      rendered = Cp437FromUtf8(statement);
    }
    if (line_end) rendered.append("\r\n");
    write_out(reinterpret_cast<const std::uint8_t*>(rendered.data()), rendered.size());
    return;
  }
  std::size_t used = 0;
  auto stage = [&](std::string_view text) {
    while (!text.empty()) {
      if (used == sizeof out_) {
        write_out(out_, used);
        used = 0;
      }
      const std::size_t take = std::min(text.size(), sizeof out_ - used);
      std::memcpy(out_ + used, text.data(), take);
      used += take;
      text.remove_prefix(take);
    }
  };
  for (std::string_view part : parts) stage(part);
  if (line_end) stage("\r\n");
  write_out(out_, used);
}

Date Runtime::Today() {
  return os_.Today();
}
TimeOfDay Runtime::Now() {
  return os_.Now();
}

template <class OpenFn>
void Runtime::OpenSuspended(File& f, const void* site, OpenFn open) {
  CheckBreak(site);
  Handle h = kNoHandle;
  io_result_ = open(h);
  if (io_result_ == dos::kBreak) CheckBreak(site);
  f.handle = io_result_ == 0 ? h : kNoHandle;
  f.os_ = &os_;
}

QSH_NOINLINE void Runtime::Reset(File& f, std::string_view name) {
  const void* const site = QSH_CALLER_ADDRESS();
  OpenSuspended(f, site, [&](Handle& h) { return os_.OpenRead(name, h); });
  if (!f.IsOpen()) return;
  // Most of /proc says 0 and yields text: a size that describes nothing. The look is the
  // run's own first size query and read, checked as those are.
  std::int64_t size = 0;
  if (const IoCode code = os_.Size(f.handle, size); code != 0) Fail(code, site);
  if (size != 0) return;
  std::uint8_t probe = 0;
  std::uint32_t got = 0;
  if (const IoCode code = os_.Read(f.handle, &probe, 1, got); code != 0) Fail(code, site);
  if (got == 0) return;
  os_.Close(std::exchange(f.handle, kNoHandle));
  io_result_ = dos::kFileNotFound;
}

QSH_NOINLINE void Runtime::FindOutput(std::string_view name, OutputPlace& place) {
  const void* const site = QSH_CALLER_ADDRESS();
  CheckBreak(site);
  io_result_ = os_.FindOutput(name, place);
  if (io_result_ == dos::kBreak) CheckBreak(site);
}

QSH_NOINLINE void Runtime::CreateNew(File& f, std::string_view name, NewFile access) {
  OpenSuspended(f, QSH_CALLER_ADDRESS(), [&](Handle& h) { return os_.Create(name, access, h); });
}

QSH_NOINLINE void Runtime::OpenDevice(File& f, std::string_view name) {
  OpenSuspended(f, QSH_CALLER_ADDRESS(), [&](Handle& h) { return os_.OpenDevice(name, h); });
}

QSH_NOINLINE void Runtime::CreateTemp(File& f, std::string_view near_name, std::string& temp_name) {
  OpenSuspended(f, QSH_CALLER_ADDRESS(),
                [&](Handle& h) { return os_.CreateTemp(near_name, temp_name, h); });
}

IoCode Runtime::IoResult() noexcept {
  return std::exchange(io_result_, 0);
}

void Runtime::BeginFileOp(const File& f, const void* site) {
  CheckBreak(site);
  if (!f.IsOpen()) Fail(dos::kFileNotOpen, site);
}

QSH_NOINLINE std::int64_t Runtime::FileSize(File& f) {
  const void* const site = QSH_CALLER_ADDRESS();
  BeginFileOp(f, site);
  std::int64_t size = 0;
  if (const IoCode code = os_.Size(f.handle, size); code != 0) Fail(code, site);
  return size;
}

QSH_NOINLINE void Runtime::Seek(File& f, std::int64_t position) {
  const void* const site = QSH_CALLER_ADDRESS();
  BeginFileOp(f, site);
  if (const IoCode code = os_.Seek(f.handle, position); code != 0) Fail(code, site);
}

QSH_NOINLINE std::uint32_t Runtime::BlockRead(File& f, void* buffer, std::uint32_t n) {
  DeferredFailure failure;
  const std::uint32_t total = ReadBlock(f, buffer, n, QSH_CALLER_ADDRESS(), failure);
  if (failure.code != 0) RaiseDeferred(failure);
  return total;
}

QSH_NOINLINE std::uint32_t Runtime::BlockReadAhead(File& f, void* buffer, std::uint32_t n,
                                                   DeferredFailure& failure) {
  return ReadBlock(f, buffer, n, QSH_CALLER_ADDRESS(), failure);
}

void Runtime::RaiseDeferred(const DeferredFailure& failure) {
  Fail(failure.code, failure.site);
}

std::uint32_t Runtime::ReadBlock(File& f, void* buffer, std::uint32_t n, const void* site,
                                 DeferredFailure& failure) {
  BeginFileOp(f, site);
  // Until n bytes or the end, as DOS reads a block: each Read is one attempt.
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::uint32_t total = 0;
  while (total < n) {
    std::uint32_t got = 0;
    const IoCode code = os_.Read(f.handle, bytes + total, n - total, got);
    total += got;
    // A break is taken now, whenever the read was made.
    if (code == dos::kBreak) Fail(code, site);
    if (code != 0) {
      failure = {code, site};
      break;
    }
    if (got == 0) break;  // the end of the file
  }
  return total;
}

QSH_NOINLINE std::uint32_t Runtime::BlockWrite(File& f, const void* buffer, std::uint32_t n) {
  const void* const site = QSH_CALLER_ADDRESS();
  BeginFileOp(f, site);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t total = 0;
  while (total < n) {
    std::uint32_t put = 0;
    if (const IoCode code = os_.Write(f.handle, bytes + total, n - total, put); code != 0) {
      Fail(code, site);
    }
    if (put == 0) break;  // the device is full
    total += put;
  }
  return total;
}

QSH_NOINLINE void Runtime::Truncate(File& f) {
  const void* const site = QSH_CALLER_ADDRESS();
  BeginFileOp(f, site);
  if (const IoCode code = os_.Truncate(f.handle); code != 0) Fail(code, site);
}

QSH_NOINLINE void Runtime::Close(File& f) {
  const void* const site = QSH_CALLER_ADDRESS();
  BeginFileOp(f, site);
  const IoCode code = os_.Close(std::exchange(f.handle, kNoHandle));
  if (code != 0) Fail(code, site);
}

QSH_NOINLINE bool Runtime::Replace(File& f, std::string_view temp_name, std::string_view target) {
  const void* const site = QSH_CALLER_ADDRESS();
  BeginFileOp(f, site);
  const IoCode code = os_.Replace(std::exchange(f.handle, kNoHandle), temp_name, target);
  if (code != 0 && code != dos::kUnconfirmed) Fail(code, site);
  return code == 0;
}

void Runtime::LockSecret(const void* data, std::size_t n) noexcept {
  os_.LockMemory(data, n);
}

void Runtime::UnlockSecret(const void* data, std::size_t n) noexcept {
  os_.UnlockMemory(data, n);
}

void Runtime::Reserve(File& f, std::int64_t bytes) noexcept {
  if (f.IsOpen()) os_.Reserve(f.handle, bytes);
}

void Runtime::CloseQuietly(File& f) noexcept {
  if (f.IsOpen()) os_.Close(std::exchange(f.handle, kNoHandle));
}

IoCode Runtime::RemoveQuietly(std::string_view name) noexcept {
  return os_.Remove(name);
}

void Runtime::NoteQuietly(std::string_view a, std::string_view b, std::string_view c) noexcept {
  if (end_signal_ != 0) return;
  const std::uint16_t code = exit_code;
  const ErrorAddress address = error_address;
  RunToStop(this, [&] { WriteLn("\r\n", a, b, c); });
  exit_code = code;
  error_address = address;
}

void Runtime::DiscardQuietly(File& f, std::string_view name) noexcept {
  if (f.IsOpen()) os_.Discard(std::exchange(f.handle, kNoHandle), name);
}

bool Runtime::SameFile(const File& f, std::string_view name) noexcept {
  return f.IsOpen() && os_.SameFile(f.handle, name);
}

std::string Runtime::FExpand(std::string_view name) {
  std::string full = os_.FullPath(name);
  if (profile_.upper_case_names) full = UpperAscii(full);
  return full;
}

void Runtime::Halt(std::uint16_t code) {
  exit_code = code;
  error_address = {};
  Stop();
}

void Runtime::RunErrorAt(std::uint16_t code, std::uint32_t offset) {
  exit_code = code;
  error_address = {true, offset};
  Stop();
}

void Runtime::WriteDefaultNotice() {
  WriteLn("Runtime error ", DecimalText(exit_code), " at ",
          AddressText(error_address.offset, profile_.address_form), ".");
}

int Runtime::ExecuteImpl(void (*body)(void*), void* ctx) {
  if (RunToStop(this, [&] { body(ctx); })) {
    exit_code = 0;
    error_address = {};
  }
  terminating_ = true;
  // Each exit procedure is taken out of the slot before it runs; one that stops with a new
  // error does not run again, and the chain goes on with whatever it put back.
  while (exit_proc && end_signal_ == 0) {
    const ExitProc proc = std::exchange(exit_proc, ExitProc{});
    RunToStop(this, [&] { proc.fn(proc.self, *this); });
  }
  // A request to end that came after the last check still ends the process by its signal,
  // unless the result stands.
  if (end_signal_ == 0 && !result_stands_) end_signal_ = os_.TakeEndSignal();
  if (end_signal_ != 0) {
    os_.EndBySignal(end_signal_);
    return 128 + end_signal_;  // as a shell reports a process ended by a signal
  }
  if (error_address.set) {
    RunToStop(this, [&] { WriteDefaultNotice(); });
    // A user break is run-time error 0; it must not look like success to the caller.
    if (exit_code == 0) return 255;
  }
  return exit_code & 0xFF;
}

}  // namespace qsh::platform
