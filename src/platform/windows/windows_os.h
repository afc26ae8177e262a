// The Os services on Windows: wide file APIs, the console in UTF-16, Ctrl-C and Ctrl-Break
// through the console's control handler.
#pragma once
#include "platform/os.h"

namespace qsh::platform {

// The console control handler, as Windows calls it on a thread of its own for Ctrl-C and
// Ctrl-Break (declared for tests: Wine raises no Ctrl-Break).
int __stdcall OnConsoleControl(unsigned long event);

class WindowsOs final : public Os {
 public:
  // Installs the console control handler; one WindowsOs lives at a time.
  WindowsOs();
  ~WindowsOs() override;

  bool ConsoleIsUtf8Terminal() override;
  IoCode ConsoleWrite(const std::uint8_t* data, std::size_t n) override;
  Date Today() override;
  TimeOfDay Now() override;
  IoCode OpenRead(std::string_view name, Handle& handle) override;
  IoCode Create(std::string_view name, NewFile access, Handle& handle) override;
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
  IoCode Rename(std::string_view from, std::string_view to) override;
  IoCode Remove(std::string_view name) override;
  void Discard(Handle h, std::string_view name) override;
  std::string FullPath(std::string_view name) override;
  bool LongNames() override { return true; }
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
  // the process however it ends; closing one in an orderly way takes the mark off first.
  Handle temps_[4] = {kNoHandle, kNoHandle, kNoHandle, kNoHandle};
};

}  // namespace qsh::platform
