// The Os services on DOS: int 21h called in real mode by the start-up (dos_call.h). Names are
// 8.3, upper-cased by DOS's own expansion; errors are DOS's own codes, as they come.
#pragma once
#include <cstdint>
#include <string>

#include "platform/os.h"

namespace qsh::platform {

class DosOs final : public Os {
 public:
  // Sets the program's Ctrl-C handler (int 23h; DOS puts the old one back at the end).
  DosOs();
  // Removes every temporary file still there: a run that stops leaves none behind.
  ~DosOs() override;

  ConsoleText ConsoleForm() override;
  IoCode ConsoleWrite(const std::uint8_t* data, std::size_t n) override;
  // DOS names no file as standard output: such a name keeps the rules of every other name.
  bool ConsoleAsideFor(std::string_view) override { return false; }
  Date Today() override;
  TimeOfDay Now() override;
  IoCode OpenRead(std::string_view name, Handle& handle) override;
  IoCode FindOutput(std::string_view name, OutputPlace& place) override;
  IoCode Create(std::string_view name, NewFile access, Handle& handle) override;
  IoCode OpenDevice(std::string_view name, Handle& handle) override;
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
  int TakeEndSignal() override;
  void EndBySignal(int signal) override;
  void LockMemory(const void* data, std::size_t n) override;
  void UnlockMemory(const void* data, std::size_t n) override;
  void ForgetArgument(int position) override;

  // The name that holds a file while Replace puts another in its place: the same name with
  // the extension QS~, in the same directory.
  static std::string BackupName(std::string_view full_path);

 private:
  // What the program opened, by DOS handle: the expanded name, so that SameFile can compare.
  static constexpr int kHandles = 32;
  std::string opened_[kHandles];
  // The temporary files made and not yet put in place or removed.
  static constexpr int kTemps = 4;
  std::string temps_[kTemps];
  void Note(Handle h, std::string_view name);
  void ForgetTemp(std::string_view name);
};

}  // namespace qsh::platform
