// The raw operating-system services under the run time, in the five parts that differ by
// system: console, clock, files, signals, process; Os is their sum. Each system has its
// implementation in its own folder (linux/, windows/, dos/), which the build picks; tests
// supply an in-memory one. The error stop, the checks and the termination sequence are the
// run time's (runtime/runtime.h). What holds for every call:
//
// - Results are I/O results in the DOS numbering (dos_codes.h); no call ends the program
//   itself.
// - dos::kBreak, from a call that returns an IoCode, means that a user break or a request to
//   end, pending now (TakeBreak or TakeEndSignal reports it), cut the call short; the call
//   has failed, with what its failures promise. Linux returns it from the calls a signal can
//   interrupt: ConsoleWrite, OpenRead, Create, OpenDevice, CreateTemp, Replace, Read, Write,
//   Truncate, Close and Remove. Windows from any of them: its break handler cancels the call
//   the program waits in. DOS never: a break there is seen by TakeBreak alone.
// - Only one system Os lives at a time: a LinuxOs keeps its signal handlers' state (the
//   pending break and request to end, the dispositions its destructor puts back) in the
//   process's globals, and a WindowsOs its console control handler and the thread it
//   stops. An in-memory Os has no such limit.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace qsh::platform {

// An open file as the system names it: a descriptor on Linux, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Who may read a file that Create makes anew (a file it replaces keeps its own access).
enum class NewFile : std::uint8_t {
  kShared,   // everyone the user's umask allows
  kPrivate,  // its owner only
};

// What an output name stands for, every symbolic link on it followed (see FindOutput).
enum class OutputKind : std::uint8_t {
  kNew,      // nothing is there: Create makes the file at path
  kRegular,  // an existing regular file: only a complete result, from CreateTemp beside path,
             // takes its place (Replace); until then it stays as it was
  kDevice,   // an existing file that is no regular file (a device, a FIFO): OpenDevice writes
             // through it, and nothing ever makes, empties, renames or removes it
  kStandardOutput,  // the very file that is the process's standard output, after
                    // ConsoleAsideFor named it: OpenDevice writes through that open file
                    // (so that a file opened for appending is appended to), as to a device
};

struct OutputPlace {
  OutputKind kind = OutputKind::kNew;
  // kRegular: the file's own name in its own directory, so that a result put in place there
  // replaces the file itself and keeps every link to it (and, where the system keeps case
  // apart from identity, the file's own spelling). kNew: where the file is to be made (the
  // target of a dangling link, or the name itself). kDevice: the name as given.
  std::string path;
};

// The bytes the console takes for the program's text (code page 437, names held in UTF-8).
// The run time renders them; the Os only carries them.
enum class ConsoleText : std::uint8_t {
  kAsIs,   // as they are: a file, a pipe, a terminal of another code set
  kUtf8,   // UTF-8, code page 437 rendered: a UTF-8 terminal, or the Windows console, to
           // which the Os carries UTF-8 as UTF-16
  kCp437,  // code page 437 throughout: a name in UTF-8 goes out in code page 437 where all
           // its characters exist there, as the DOS console showed it (Windows, redirected)
};

// The console: standard output, or standard error once it is set aside for the output.
class OsConsole {
 public:
  virtual ~OsConsole() = default;

  virtual ConsoleText ConsoleForm() = 0;
  // Stores all n bytes or fails; a partial write is continued inside.
  virtual IoCode ConsoleWrite(const std::uint8_t* data, std::size_t n) = 0;
  // When output_name designates the very file that is the process's standard output (the
  // same file, or the same pipe), the console's text goes to standard error from now on,
  // FindOutput tells that name as kStandardOutput, and true is returned. Otherwise nothing
  // changes (false). Asked once, before the console is first written.
  virtual bool ConsoleAsideFor(std::string_view output_name) = 0;
};

// The local date and time of day.
class OsClock {
 public:
  virtual ~OsClock() = default;

  virtual Date Today() = 0;
  virtual TimeOfDay Now() = 0;
};

// Files and names.
class OsFiles {
 public:
  virtual ~OsFiles() = default;

  // Accepts regular files only: a directory, FIFO, socket or device fails with 2, as a
  // missing file does.
  virtual IoCode OpenRead(std::string_view name, Handle& handle) = 0;
  // What the output name stands for (see OutputKind). An existing regular file that the
  // process may not write is refused here with 5, as creating over it would be, and so is
  // one that could not be replaced: in a directory whose names cannot be removed or renamed
  // (append-only, immutable), or itself append-only or immutable. Symbolic links that loop
  // give 3. Where the name cannot be looked at, place is kNew with the name itself, and
  // Create reports why.
  virtual IoCode FindOutput(std::string_view name, OutputPlace& place) = 0;
  // Makes a new regular file for writing; fails with kFileExists where anything (a dangling
  // link included) already has the name: an existing file is never emptied.
  virtual IoCode Create(std::string_view name, NewFile access, Handle& handle) = 0;
  // Opens an existing file that is no regular file (a device, a FIFO) for writing; a regular
  // file fails with 5. The name of a kStandardOutput place gives standard output itself.
  virtual IoCode OpenDevice(std::string_view name, Handle& handle) = 0;
  // Makes a new, empty file that only its owner may read, in the directory of near_name:
  // without any name where the system can, so that it vanishes with the process however
  // that ends; otherwise under a fresh hidden name, which goes to temp_name. An empty
  // temp_name means the file has no name (Linux, where the file system has such files):
  // Replace takes the empty name as that, and there is nothing to remove. The file stays
  // private (no access list) until Replace has flushed it. Where near_name is another
  // user's file whose owner the result could not keep, nothing is made: 5.
  // The caller keeps one such file open at a time. Linux follows only the latest one made
  // (its space set aside, its write-back): one made earlier and still open would keep both,
  // unattended. Windows and DOS hold four and refuse a fifth with 4 (kTooManyOpenFiles),
  // Windows until the file is put in place or closed, DOS until it is put in place or removed.
  virtual IoCode CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) = 0;
  // Puts the complete file h from CreateTemp in the place of target (a kRegular path),
  // durably: its bytes flushed to the disk, then target's access taken over (permission
  // bits, owner, and group where the process may set it, access lists and extended
  // attributes; where one cannot be carried over the result grants nobody more than target
  // did; an owner that cannot be kept fails with 5), then the one step that puts it in
  // place, then the directory flushed. h is closed whatever the outcome.
  // Success means the result now stands under target, on the disk. kUnconfirmed means it
  // stands, but the system did not confirm that the step is on the disk. Any other failure
  // (kBreak included) means target is as it was and the only thing left under another name
  // is a named temporary file, emptied and private again, for the caller to remove.
  virtual IoCode Replace(Handle h, std::string_view temp_name, std::string_view target) = 0;
  virtual IoCode Size(Handle h, std::int64_t& size) = 0;
  virtual IoCode Seek(Handle h, std::int64_t position) = 0;
  // One attempt: reads up to n bytes, fewer where fewer are at hand (a pipe, a signal); 0
  // only at the end of the file.
  virtual IoCode Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) = 0;
  // One attempt: stores up to n bytes. A full device is not an error: it stores 0 bytes.
  virtual IoCode Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) = 0;
  virtual IoCode Truncate(Handle h) = 0;  // cut the file at its current position
  // A hint that h, a file being written from its start, will grow to bytes: the file system
  // may set the space aside now, which makes the writes cheaper. Nothing is reported. Space
  // is set aside only where it cannot outlive the file's size however the process ends (a
  // file without a name), and what the file did not take is given back before it gets one.
  virtual void Reserve(Handle h, std::int64_t bytes) = 0;
  // Closes h. A temporary file from CreateTemp that is closed rather than put in place is
  // being thrown away: one without a name vanishes; on Windows a named one is emptied and
  // loses the deletion mark it was made with, so that it stays, empty, under its name until
  // the caller removes it; elsewhere a named one stays as it is until then (DOS removes
  // those still there when its Os goes).
  virtual IoCode Close(Handle h) = 0;
  // Whether name, opened now, would be the very file that h has open (same device and inode).
  virtual bool SameFile(Handle h, std::string_view name) = 0;
  virtual IoCode Remove(std::string_view name) = 0;
  // Throws away what was written to h, the file that Create or CreateTemp made under name:
  // removes name when it still names that very regular file, otherwise (reached through a
  // link, or the name cannot be removed) empties the file if it is a regular one; a device
  // is left alone. h is closed.
  virtual void Discard(Handle h, std::string_view name) = 0;

  // An absolute, lexically normalised path ("." and ".." resolved, symbolic links left
  // alone); every system here keeps a name's case.
  virtual std::string FullPath(std::string_view name) = 0;
};

// User breaks and requests to end, as the process's handlers noted them.
class OsSignals {
 public:
  virtual ~OsSignals() = default;

  // Reports, once, a break that arrived since the last call, and the code offset at which
  // the program was interrupted.
  virtual bool TakeBreak(std::uint32_t& interrupted_at) = 0;
  // Requests to end (the terminal hung up, termination asked): reports, once, the signal
  // number of one that arrived since the last call; 0 when none.
  virtual int TakeEndSignal() = 0;
  // Ends the process by that signal as if it had never been caught, so the parent sees what
  // it sent; returns only where the process cannot end so (an in-memory system).
  virtual void EndBySignal(int signal) = 0;
};

// What the process holds: its memory and its command line.
class OsProcess {
 public:
  virtual ~OsProcess() = default;

  // Memory holding a secret: LockMemory keeps it out of swap where the system allows and
  // silently does nothing otherwise; UnlockMemory releases it, once the owner has wiped it.
  virtual void LockMemory(const void* data, std::size_t n) = 0;
  virtual void UnlockMemory(const void* data, std::size_t n) = 0;
  // Overwrites command-line argument position (1 is the first after the program's name)
  // in the process's own argument memory, so that other processes no longer see it.
  virtual void ForgetArgument(int position) = 0;
};

// The whole system as the run time sees it.
class Os : public OsConsole, public OsClock, public OsFiles, public OsSignals, public OsProcess {
 public:
  ~Os() override = default;
};

}  // namespace qsh::platform
