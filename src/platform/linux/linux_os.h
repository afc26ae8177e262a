// The Os services on Linux, defined by concept in the files of this folder; what those files
// share is in internal.h, what the tests reach beyond the Os in test_seams.h.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "platform/os.h"

namespace qsh::platform {

// How CreateTemp makes its files; its values are for tests (test_seams.h).
enum class TempFiles : std::uint8_t;

class FlushBeside;

class LinuxOs final : public Os {
 public:
  // Installs the SIGINT handler and the handlers of the requests to end (SIGTERM, SIGHUP,
  // unless they are ignored), ignores SIGPIPE so that a closed pipe is a write error, and
  // makes the process undumpable. argv is the program's own argument memory, which
  // ForgetArgument overwrites.
  explicit LinuxOs(int argc = 0, char** argv = nullptr);
  // As above, with temporary files made as temps says.
  LinuxOs(int argc, char** argv, TempFiles temps);
  ~LinuxOs() override;

  // console.cpp. kUtf8 for a terminal whose locale names UTF-8; the bytes as they are
  // otherwise.
  ConsoleText ConsoleForm() override;
  IoCode ConsoleWrite(const std::uint8_t* data, std::size_t n) override;
  bool ConsoleAsideFor(std::string_view output_name) override;
  // clock.cpp.
  Date Today() override;
  TimeOfDay Now() override;
  // output.cpp.
  IoCode FindOutput(std::string_view name, OutputPlace& place) override;
  IoCode Create(std::string_view name, NewFile access, Handle& handle) override;
  IoCode OpenDevice(std::string_view name, Handle& handle) override;
  void Discard(Handle h, std::string_view name) override;
  // files.cpp.
  IoCode OpenRead(std::string_view name, Handle& handle) override;
  IoCode Size(Handle h, std::int64_t& size) override;
  IoCode Seek(Handle h, std::int64_t position) override;
  IoCode Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) override;
  IoCode Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) override;
  IoCode Truncate(Handle h) override;
  IoCode Close(Handle h) override;
  bool SameFile(Handle h, std::string_view name) override;
  IoCode Remove(std::string_view name) override;
  std::string FullPath(std::string_view name) override;
  // temp_files.cpp and replace.cpp.
  IoCode CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) override;
  void Reserve(Handle h, std::int64_t bytes) override;
  IoCode Replace(Handle h, std::string_view temp_name, std::string_view target) override;
  // signals.cpp.
  bool TakeBreak(std::uint32_t& interrupted_at) override;
  int TakeEndSignal() override;
  void EndBySignal(int signal) override;
  // process.cpp.
  void LockMemory(const void* data, std::size_t n) override;
  void UnlockMemory(const void* data, std::size_t n) override;
  void ForgetArgument(int position) override;

 private:
  // temp_files.cpp. The temporary file without a name, while open, and the space set aside
  // for it beyond what it holds, which it gives back before it gets a name.
  struct Unnamed {
    Handle handle = kNoHandle;
    std::int64_t reserved = 0;
  };
  void GiveBack();
  Unnamed unnamed_;
  TempFiles temps_;

  // write_behind.cpp. The temporary file that will replace an existing one: its bytes go to
  // the disk as they are written, so that the flush before the replacement finds little left
  // to do. Offsets up to started have had their write-back started, up to settled have left
  // the page cache; a thread of its own flushes what has been started, up to flushed, beside
  // the run.
  struct Behind {
    Handle handle = kNoHandle;
    std::int64_t position = 0;
    std::int64_t started = 0;
    std::int64_t settled = 0;
    std::int64_t flushed = 0;
    int error = 0;  // a write-back failure, which the flush must still report; -1: none done
    std::shared_ptr<FlushBeside> flusher;
  };
  // Write-back of the temporary file while it is written (see Write).
  void WriteBehind(Handle h, std::uint32_t put);
  IoCode FlushResult(Handle h);
  // Ends the write-back's thread without waiting for it, and forgets the file.
  void DropWriteBehind();
  Behind behind_;

  // console.cpp.
  // Whether path is the file or pipe that standard output was when ConsoleAsideFor asked.
  bool NamesStandardOutput(const std::string& path) const;
  // Whether path leads to standard output after ConsoleAsideFor took it as the output.
  bool IsStandardOutput(const std::string& path) const;
  int console_fd_ = 1;              // standard error once standard output is the output
  struct stat standard_output_ {};  // what standard output was then

  // process.cpp. The program's own argument memory.
  int argc_ = 0;
  char** argv_ = nullptr;
};

}  // namespace qsh::platform
