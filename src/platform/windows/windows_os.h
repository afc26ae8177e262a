// The Os services on Windows: wide file APIs, the console in UTF-16, Ctrl-C and Ctrl-Break
// through the console's control handler. The members are defined one file per concept in
// this folder (break.cpp, files.cpp, replace.cpp, ...), over what native.h gives them all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace qsh::platform {

class FlushBeside;

class WindowsOs final : public Os {
 public:
  // Installs the console control handler; one WindowsOs lives at a time.
  WindowsOs();
  ~WindowsOs() override;

  // kUtf8 for a console, carried to it as UTF-16; kCp437 for redirected output.
  ConsoleText ConsoleForm() override;
  IoCode ConsoleWrite(const std::uint8_t* data, std::size_t n) override;
  // Standard output named as the output keeps the rules of every other name here.
  bool ConsoleAsideFor(std::string_view) override { return false; }
  Date Today() override;
  TimeOfDay Now() override;
  IoCode OpenRead(std::string_view name, Handle& handle) override;
  // Links are followed to their last target, and a regular file is named as the system names
  // it (GetFinalPathNameByHandleW), so that the result takes its own name.
  IoCode FindOutput(std::string_view name, OutputPlace& place) override;
  IoCode Create(std::string_view name, NewFile access, Handle& handle) override;
  IoCode OpenDevice(std::string_view name, Handle& handle) override;
  // Windows has no file without a name: the temporary file is always named, hidden, opened
  // for no one else, and marked for deletion while it is open.
  IoCode CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) override;
  IoCode Replace(Handle h, std::string_view temp_name, std::string_view target) override;
  IoCode Size(Handle h, std::int64_t& size) override;
  IoCode Seek(Handle h, std::int64_t position) override;
  IoCode Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) override;
  IoCode Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) override;
  IoCode Truncate(Handle h) override;
  void Reserve(Handle h, std::int64_t bytes) override;
  IoCode Close(Handle h) override;
  bool SameFile(Handle h, std::string_view name) override;
  IoCode Remove(std::string_view name) override;
  void Discard(Handle h, std::string_view name) override;
  std::string FullPath(std::string_view name) override;
  bool TakeBreak(std::uint32_t& interrupted_at) override;
  // Closing the console, logging off and shutting down end the process the Windows way; the
  // temporary file goes with it (see CreateTemp), so there is nothing to take here.
  int TakeEndSignal() override { return 0; }
  void EndBySignal(int signal) override;
  void LockMemory(const void* data, std::size_t n) override;
  void UnlockMemory(const void* data, std::size_t n) override;
  // Overwrites the argument in the process's command line (GetCommandLineW), the one that
  // other processes read.
  void ForgetArgument(int position) override;

 private:
  // Temporary files are marked for deletion while they are open, so that they vanish with
  // the process however it ends; the mark comes off only for the rename, or for a close
  // that empties the file first.
  struct Temp {
    Handle handle = kNoHandle;
    bool marked_as_made = false;  // FILE_FLAG_DELETE_ON_CLOSE, else a disposition mark
    std::uint32_t unflushed = 0;  // bytes written since the last flush asked for
    bool no_flusher = false;      // none could be had: the run goes without
    std::shared_ptr<FlushBeside> flusher;
  };
  Temp temps_[4];
  bool IsTemp(Handle h) const;
  // Takes the mark off the temporary file h (a no-op for any other file) and forgets it.
  bool TakeDeleteMarkOff(Handle h);
  // Counts bytes written to h, and has the temporary file flushed beside the run as they add
  // up (write_behind.cpp).
  void Written(Handle h, std::uint32_t put);
  // Ends the flushes beside the run of h, waiting for the one under way: the failure one of
  // them met (ERROR_SUCCESS for none), which the flush before the replacement reports.
  std::uint32_t StopFlushes(Handle h);
  // Whether standard output is a console, asked once per handle: a break cancels the
  // program's calls while it waits, the console's own queries included, and must not turn
  // the console into a file halfway through a run.
  bool OutputIsConsole();
  void* asked_output_ = nullptr;
  bool output_is_console_ = false;
};

}  // namespace qsh::platform
