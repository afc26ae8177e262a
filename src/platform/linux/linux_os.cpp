#include "platform/linux/linux_os.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/break_latch.h"
#include "platform/code_address.h"
#include "platform/dos_codes.h"
#include "platform/linux/errno_codes.h"
#include "platform/names.h"
#include "platform/secure_wipe.h"
#include "platform/temp_names.h"
#include "platform/worker_thread.h"

namespace qsh::platform {

namespace {

// The dispositions that were in force before the constructor; one LinuxOs lives at a time.
struct sigaction g_previous_int;
struct sigaction g_previous_pipe;
struct sigaction g_previous_xfsz;

std::uintptr_t InterruptedPc(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#elif defined(__s390x__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.psw.addr);
#elif defined(__arm__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.arm_pc);
#else
  (void)uc;
  return 0;  // not known here: reported as outside our code
#endif
}

void OnInterrupt(int, siginfo_t*, void* context) {
  NoteBreak(OffsetInOurCode(InterruptedPc(context)));
}

// A request to end (SIGTERM, SIGHUP): its signal number, 0 while none came. The first wins.
std::atomic<int> g_end_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kEndSignals[] = {SIGTERM, SIGHUP};
struct sigaction g_previous_end[std::size(kEndSignals)];
bool g_end_handled[std::size(kEndSignals)] = {};

void OnEndRequest(int signal) {
  int none = 0;
  g_end_signal.compare_exchange_strong(none, signal, std::memory_order_acq_rel);
}

// A user break or a request to end: either one makes a waiting system call give up.
bool StopPending() {
  return BreakPending() || g_end_signal.load(std::memory_order_acquire) != 0;
}

// Calls a system call again when a signal interrupted it, unless that signal was a user
// break or a request to end: then broke is set and the caller gives up with dos::kBreak.
// errno is left as the call set it.
template <class F>
auto Restarting(F call, bool& broke) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
    if (StopPending()) {
      broke = true;
      return result;
    }
  }
}

// A name as the system takes it. A NUL byte would silently shorten the name to another
// file's, so such a name designates no file at all.
bool ToPath(std::string_view name, std::string& path) {
  if (name.find('\0') != std::string_view::npos) return false;
  path.assign(name);
  return true;
}

// ENOENT stands for a missing file and for a missing directory on the way to it alike; the
// parent tells which.
IoCode MissingCode(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string parent = ".";
  if (slash == 0) {
    parent = "/";
  } else if (slash != std::string_view::npos) {
    parent.assign(path.substr(0, slash));
  }
  struct stat st;
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dos::kFileNotFound;
  return dos::kPathNotFound;
}

IoCode PathFailure(int err, IoOp op, std::string_view path) {
  return err == ENOENT ? MissingCode(path) : DosCodeFromErrno(err, op);
}

// With O_CREAT a missing file is made, so ENOENT always means a missing directory.
IoCode CreateFailure(int err) {
  return err == ENOENT ? dos::kPathNotFound : DosCodeFromErrno(err, IoOp::kCreate);
}

// Takes on a file opened non-blocking (so that the open could not wait): the handle blocks
// from here on, as every transfer expects.
IoCode AdoptBlocking(int fd, Handle& handle) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    const IoCode code = DosCodeFromErrno(errno, IoOp::kOpen);
    ::close(fd);
    return code;
  }
  handle = fd;
  return dos::kOk;
}

// Linux counts a name component in bytes, whatever they encode.
constexpr NameRules kNames{"/", NAME_MAX, SIZE_MAX};

// The directory that holds name.
std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// A random number for a fresh name: from the kernel, or where it has none to give, from the
// clock, the process and a count.
std::uint64_t RandomForName() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random)) {
    return random;
  }
  static std::uint64_t count = 0;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(::getpid()) << 32) +
         0x9E3779B97F4A7C15u * ++count;
}

// What an attempt at a fresh name that failed with errno err answers.
IoCode FreshNameFailure(int err) {
  return err == EEXIST ? dos::kFileExists : CreateFailure(err);
}

// Flushes a file or directory to the disk; file systems that cannot flush a directory say so
// with EINVAL, which is no failure of ours. A stoppable flush gives up for a break or a
// request to end.
IoCode Flush(int fd, bool stoppable = true) {
  bool broke = false;
  int r;
  do {
    broke = false;
    r = Restarting([&] { return ::fsync(fd); }, broke);
  } while (broke && !stoppable);
  if (broke) return dos::kBreak;
  if (r == -1 && errno != EINVAL && errno != EROFS) return DosCodeFromErrno(errno, IoOp::kWrite);
  return dos::kOk;
}

// After the rename, which nothing takes back: a break or a request to end waits for it.
IoCode FlushDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return DosCodeFromErrno(errno, IoOp::kRename);
  const IoCode code = Flush(fd, false);
  ::close(fd);
  return code;
}

// Whether the file system marks path append-only or immutable: such a file cannot be renamed
// over, and in such a directory no name can be renamed or removed. False where it keeps no
// such marks or cannot say.
bool MarkedUnchangeable(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, 0, &sx) == -1) return false;
  constexpr std::uint64_t kMarks = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return (sx.stx_attributes & sx.stx_attributes_mask & kMarks) != 0;
}

// Leaves nothing readable in a temporary file that keeps a name after a failure: no bytes,
// private again.
void EmptyAndPrivate(int fd) {
  while (::ftruncate(fd, 0) == -1 && errno == EINTR) {
  }
  ::fchmod(fd, 0600);
}

// Puts source in target's place in one step.
IoCode RenameOver(const std::string& source, const std::string& target) {
  bool broke = false;
  const int r = Restarting([&] { return ::rename(source.c_str(), target.c_str()); }, broke);
  if (broke) return dos::kBreak;
  if (r == 0) return dos::kOk;
  const int err = errno;
  if (err == ENOENT) {
    struct stat st;
    // Either the file to rename is missing, or a directory on the way to the new name.
    return ::lstat(source.c_str(), &st) == -1 ? MissingCode(source) : dos::kPathNotFound;
  }
  return DosCodeFromErrno(err, IoOp::kRename);
}

// The extended attribute that holds a file's access list.
constexpr char kAccessList[] = "system.posix_acl_access";

// The names of target's extended attributes, each ended by a zero byte; false with errno set
// where they cannot be listed.
bool AttributeNames(const std::string& target, std::string& names) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::listxattr(target.c_str(), nullptr, 0);
    if (size < 0) return false;
    names.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::listxattr(target.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grew in between: ask again
  }
  return false;
}

bool Listed(const std::string& names, const char* name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    if (std::strcmp(names.c_str() + at, name) == 0) return true;
  }
  return false;
}

enum class AccessList : std::uint8_t { kNone, kPresent, kUnknown };

AccessList AccessListOf(const std::string& target) {
  if (::getxattr(target.c_str(), kAccessList, nullptr, 0) >= 0) return AccessList::kPresent;
  if (errno == ENODATA || errno == ENOTSUP) {
    // None, or the file system keeps no extended attributes or no access lists among them;
    // the list of names must agree, or nothing is known.
    std::string names;
    if (AttributeNames(target, names) ? !Listed(names, kAccessList) : errno == ENOTSUP) {
      return AccessList::kNone;
    }
  }
  return AccessList::kUnknown;
}

// Copies the extended attributes of target onto fd: the access list only where with_acl is
// set, and never file capabilities, which grant privileges as a set-user-ID bit does (those
// bits are not carried over either). Returns false when the access list was to be copied and
// could not be.
bool CopyAttributes(int fd, const std::string& target, bool with_acl) {
  std::string names;
  if (!AttributeNames(target, names)) return !with_acl;
  bool acl_copied = !with_acl;
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    const bool is_acl = std::strcmp(name, kAccessList) == 0;
    if ((is_acl && !with_acl) || std::strcmp(name, "security.capability") == 0) continue;
    const ssize_t size = ::getxattr(target.c_str(), name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t read = ::getxattr(target.c_str(), name, value.data(), value.size());
    if (read >= 0 && ::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(read), 0) == 0 &&
        is_acl) {
      acl_copied = true;
    }
  }
  return acl_copied;
}

// Gives the finished file fd what the file it replaces had: owner and group where the
// process may set them, the permission bits, the access list and the other extended
// attributes. Whatever cannot be carried over is left out so that the result grants nobody
// more than target did: where the group cannot be kept, or target's access list (whose mask
// its group bits show) cannot be told or copied, the group bits are dropped. False where
// target's owner cannot be kept: the result would be a file its owner cannot open.
bool TakeOverAccess(int fd, const std::string& target) {
  struct stat old_file;
  struct stat made;
  if (::stat(target.c_str(), &old_file) == -1 || ::fstat(fd, &made) == -1) return true;
  mode_t mode = old_file.st_mode & 0777;
  constexpr auto kGroupBits = static_cast<mode_t>(070);
  bool group_kept = true;
  if (old_file.st_uid != made.st_uid || old_file.st_gid != made.st_gid) {
    if (::fchown(fd, old_file.st_uid, old_file.st_gid) == -1) {
      if (old_file.st_uid != made.st_uid) return false;
      if (::fchown(fd, static_cast<uid_t>(-1), old_file.st_gid) == -1) group_kept = false;
    }
  }
  const AccessList acl = AccessListOf(target);
  // Against another group, target's list would grant that group the list's group entry.
  const bool with_acl = acl == AccessList::kPresent && group_kept;
  if (!group_kept || acl == AccessList::kUnknown) mode &= ~kGroupBits;
  // A list the file got from its directory's default list is none of target's, and one
  // that stays would take the group bits below as its mask.
  if (::fremovexattr(fd, kAccessList) == -1 && errno != ENODATA && errno != ENOTSUP) {
    mode &= ~kGroupBits;
  }
  // A file system that keeps no modes refuses; the file then simply stays private.
  ::fchmod(fd, mode);
  // Copying the access list sets the group bits to its mask.
  if (!CopyAttributes(fd, target, with_acl)) {
    ::fremovexattr(fd, kAccessList);
    ::fchmod(fd, mode & ~kGroupBits);
  }
  return true;
}

// Whether the owner of target, where it is not the owner of fd (a file just made), can be
// given to fd later: tried on the empty file and taken back, so that a run that could only
// leave a file its owner cannot open is refused before anything is written.
bool OwnerCanBeKept(int fd, const std::string& target) {
  struct stat old_file;
  struct stat made;
  if (::stat(target.c_str(), &old_file) == -1 || ::fstat(fd, &made) == -1) return true;
  if (old_file.st_uid == made.st_uid) return true;
  if (::fchown(fd, old_file.st_uid, static_cast<gid_t>(-1)) == -1) return false;
  if (::fchown(fd, made.st_uid, static_cast<gid_t>(-1)) == -1) {
    // The empty file stays the target's owner's, who gets the result anyway.
  }
  return true;
}

void Ignore(int signal, struct sigaction& previous) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(signal, &ignore, &previous);
}

}  // namespace

// Written bytes wait in the page cache until the flush before the replacement, which would
// then wait for all of them at once while the disk had been idle. Instead each step of
// kBehindStep bytes starts on its way to the disk as soon as it is written, and the run waits
// only for the steps more than kBehindDirty behind the end, so the disk works beside the rounds
// and at most that much is left for the flush. Only the flush makes the result durable; this
// only changes when the disk does the work.
constexpr std::int64_t kBehindStep = std::int64_t{1} << 20;
constexpr std::int64_t kBehindDirty = std::int64_t{16} << 20;
constexpr std::int64_t kPage = 4096;
// A disk (or the host of a virtual one) keeps written data in a cache of its own until it is
// told to flush it; so every kFlushEvery bytes a thread flushes the file beside the run.
constexpr std::int64_t kFlushEvery = std::int64_t{8} << 20;

// The thread that flushes the temporary file on request, on a descriptor of its own, so that
// the file's own closing never waits for it. It touches no other state and takes no signal.
// At most one flush is asked for at a time; one asked while another runs is dropped.
class BackgroundFlush {
 public:
  // Null where no thread or descriptor can be had: the run then only loses the head start.
  static std::shared_ptr<BackgroundFlush> Start(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own == -1) return nullptr;
    auto flush = std::make_shared<BackgroundFlush>(own);
    try {
      StartWorkerThread([flush] { flush->Run(); }).detach();
    } catch (...) {
      ::close(own);
      return nullptr;
    }
    return flush;
  }
  explicit BackgroundFlush(int fd) : fd_(fd) {}

  void Request() {
    const std::lock_guard<std::mutex> lock(m_);
    if (busy_) return;
    wanted_ = true;
    cv_.notify_all();
  }
  // Ends the thread after the flush it is doing; the error it met, or 0.
  int Finish() {
    std::unique_lock<std::mutex> lock(m_);
    stop_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
    return error_;
  }
  // Ends the thread without waiting for it.
  void Abandon() {
    const std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return wanted_ || stop_; });
      if (stop_) break;
      wanted_ = false;
      busy_ = true;
      lock.unlock();
      const int r = ::fdatasync(fd_);
      const int err = r == -1 ? errno : 0;
      lock.lock();
      busy_ = false;
      // As the flush before the replacement takes them (see Flush). A failure reported here
      // is not reported again to that flush, which shares the open file.
      if (err != 0 && err != EINVAL && err != EROFS && err != EINTR && error_ == 0) error_ = err;
    }
    ::close(fd_);
    done_ = true;
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  const int fd_;
  bool wanted_ = false;
  bool busy_ = false;
  bool stop_ = false;
  bool done_ = false;
  int error_ = 0;
};

LinuxOs::LinuxOs(int argc, char** argv, TempFiles temps) : temps_(temps), argc_(argc), argv_(argv) {
  // No core file and no debugger of the same user may see the key: not dumpable, not
  // attachable.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::tzset();
  ClearBreak();
  g_end_signal.store(0);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    struct sigaction previous {};
    ::sigaction(kEndSignals[i], nullptr, &previous);
    // A signal ignored by whoever started us (nohup) stays ignored.
    g_end_handled[i] = previous.sa_handler != SIG_IGN;
    if (!g_end_handled[i]) continue;
    struct sigaction on_end {};
    on_end.sa_handler = OnEndRequest;
    sigemptyset(&on_end.sa_mask);
    // No SA_RESTART: a blocked call must return, so that the request is seen.
    on_end.sa_flags = 0;
    ::sigaction(kEndSignals[i], &on_end, &g_previous_end[i]);
  }
  struct sigaction on_break {};
  on_break.sa_sigaction = OnInterrupt;
  sigemptyset(&on_break.sa_mask);
  // No SA_RESTART: a blocked console write must return, so that the break is seen.
  on_break.sa_flags = SA_SIGINFO;
  ::sigaction(SIGINT, &on_break, &g_previous_int);
  // A closed pipe and a file-size limit become errors of the write instead of killing us.
  Ignore(SIGPIPE, g_previous_pipe);
  Ignore(SIGXFSZ, g_previous_xfsz);
}

LinuxOs::~LinuxOs() {
  if (behind_.flusher) behind_.flusher->Abandon();
  ::sigaction(SIGXFSZ, &g_previous_xfsz, nullptr);
  ::sigaction(SIGPIPE, &g_previous_pipe, nullptr);
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    if (g_end_handled[i]) ::sigaction(kEndSignals[i], &g_previous_end[i], nullptr);
  }
}

bool LocaleNamesUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* name = nullptr;
  for (const char* candidate : {lc_all, lc_ctype, lang}) {
    // An empty variable counts as unset, as for the C library.
    if (candidate != nullptr && *candidate != '\0') {
      name = candidate;
      break;
    }
  }
  if (name == nullptr) return false;
  // language_territory.codeset@modifier
  std::string_view codeset(name);
  const std::size_t dot = codeset.find('.');
  if (dot == std::string_view::npos) return false;
  codeset.remove_prefix(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string lower;
  for (const char c : codeset)
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return lower == "utf-8" || lower == "utf8";
}

bool LinuxOs::NamesStandardOutput(const std::string& path) const {
  struct stat named;
  return ::stat(path.c_str(), &named) == 0 && named.st_dev == standard_output_.st_dev &&
         named.st_ino == standard_output_.st_ino;
}

bool LinuxOs::IsStandardOutput(const std::string& path) const {
  return console_fd_ != STDOUT_FILENO && NamesStandardOutput(path);
}

bool LinuxOs::ConsoleAsideFor(std::string_view output_name) {
  std::string path;
  // /dev/stdout and /proc/self/fd/1 lead to the pipe itself, as the shell's file name leads
  // to the file it opened.
  if (output_name.empty() || !ToPath(output_name, path) ||
      ::fstat(STDOUT_FILENO, &standard_output_) == -1 || !NamesStandardOutput(path)) {
    return false;
  }
  console_fd_ = STDERR_FILENO;
  return true;
}

ConsoleText LinuxOs::ConsoleForm() {
  if (::isatty(console_fd_) != 1) return ConsoleText::kAsIs;
  // The names' text decides, as for terminals themselves: a container or a remote session
  // often names a UTF-8 locale that is not installed there.
  return LocaleNamesUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))
             ? ConsoleText::kUtf8
             : ConsoleText::kAsIs;
}

IoCode LinuxOs::ConsoleWrite(const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(console_fd_, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      // A signal that cut the write short after some bytes leaves no EINTR to see.
      if (done < n && StopPending()) return dos::kBreak;
      continue;
    }
    if (w == 0) return dos::kWriteError;  // the device takes nothing: never loop on it
    const int err = errno;
    if (err == EINTR) {
      if (StopPending()) return dos::kBreak;
      continue;
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Standard output was handed to us in non-blocking mode: wait until it takes more.
      pollfd out{console_fd_, POLLOUT, 0};
      if (::poll(&out, 1, -1) == -1) {
        if (errno != EINTR) return DosCodeFromErrno(errno, IoOp::kConsole);
        if (StopPending()) return dos::kBreak;
      }
      continue;
    }
    return DosCodeFromErrno(err, IoOp::kConsole);
  }
  return dos::kOk;
}

Date LinuxOs::Today() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return Date{static_cast<std::uint16_t>(local.tm_year + 1900),
              static_cast<std::uint8_t>(local.tm_mon + 1),
              static_cast<std::uint8_t>(local.tm_mday)};
}

TimeOfDay LinuxOs::Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return TimeOfDay{static_cast<std::uint8_t>(local.tm_hour),
                   static_cast<std::uint8_t>(local.tm_min),
                   // A leap second reads as 60; the clock fields stop at 59.
                   static_cast<std::uint8_t>(std::min(local.tm_sec, 59)),
                   static_cast<std::uint8_t>(now.tv_nsec / 10'000'000)};
}

IoCode LinuxOs::OpenRead(std::string_view name, Handle& handle) {
  handle = kNoHandle;
  std::string path;
  if (!ToPath(name, path)) return dos::kPathNotFound;
  bool broke = false;
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const int fd =
      Restarting([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }, broke);
  if (broke) return dos::kBreak;
  if (fd == -1) {
    const int err = errno;
    struct stat st;
    // A socket cannot be opened at all (ENXIO); like any other file that is not a regular
    // one, it is no input file.
    if (err != ENOENT && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return dos::kFileNotFound;
    }
    return PathFailure(err, IoOp::kOpen, path);
  }
  struct stat st;
  if (::fstat(fd, &st) == -1 || !S_ISREG(st.st_mode)) {
    // A directory, FIFO or device is no input file, as on DOS.
    ::close(fd);
    return dos::kFileNotFound;
  }
  return AdoptBlocking(fd, handle);
}

IoCode LinuxOs::FindOutput(std::string_view name, OutputPlace& place) {
  place = {OutputKind::kNew, std::string(name)};
  std::string path;
  if (!ToPath(name, path)) return dos::kOk;  // Create refuses it
  if (IsStandardOutput(path)) {
    place.kind = OutputKind::kStandardOutput;
    return dos::kOk;
  }
  // Follows the links on the final name, each one relative to its own directory, so that
  // the file itself is replaced in its own directory and every link to it stays.
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == -1) {
      // Missing: made where the chain ends. Anything else is for Create to report.
      if (errno == ENOENT) place.path = path;
      return dos::kOk;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n <= 0) return dos::kOk;
      target.resize(static_cast<std::size_t>(n));
      std::string next = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
      struct stat through;
      struct stat there;
      // A link that names an open file (/dev/stdout, /proc/self/fd/N) reads as something
      // that is not where it points, or not there at all: what it reaches is written through
      // unless it is a regular file that really is at the name read.
      if (path.starts_with("/proc/") && ::stat(path.c_str(), &through) == 0 &&
          (::stat(next.c_str(), &there) == -1 || there.st_dev != through.st_dev ||
           there.st_ino != through.st_ino)) {
        place = {OutputKind::kDevice, std::string(name)};
        return dos::kOk;
      }
      path = std::move(next);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      place = {OutputKind::kDevice, std::string(name)};
      return dos::kOk;
    }
    // A file the user may not write is not replaced behind its back, as creating over it
    // would not be.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == -1 && errno != ENOSYS) {
      return errno == EROFS ? dos::kWriteProtected : dos::kAccessDenied;
    }
    // Found before any plain text is written: the result could neither take the file's
    // place nor, in such a directory, be removed again.
    if (MarkedUnchangeable(path) || MarkedUnchangeable(DirectoryOf(path))) {
      return dos::kAccessDenied;
    }
    place = {OutputKind::kRegular, path};
    return dos::kOk;
  }
  return DosCodeFromErrno(ELOOP, IoOp::kCreate);  // links that loop
}

IoCode LinuxOs::Create(std::string_view name, NewFile access, Handle& handle) {
  handle = kNoHandle;
  std::string path;
  if (!ToPath(name, path)) return dos::kPathNotFound;
  bool broke = false;
  // Non-blocking, so that a FIFO with no reader fails (ENXIO) instead of waiting for one.
  const int fd = Restarting(
      [&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK,
                      access == NewFile::kPrivate ? 0600 : 0666);
      },
      broke);
  if (broke) return dos::kBreak;
  if (fd == -1) return errno == EEXIST ? dos::kFileExists : CreateFailure(errno);
  return AdoptBlocking(fd, handle);
}

IoCode LinuxOs::OpenWrite(std::string_view name, Handle& handle) {
  handle = kNoHandle;
  std::string path;
  if (!ToPath(name, path)) return dos::kPathNotFound;
  if (IsStandardOutput(path)) {
    // That very open file, so that a file opened for appending is appended to.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd == -1) return DosCodeFromErrno(errno, IoOp::kCreate);
    handle = fd;
    return dos::kOk;
  }
  bool broke = false;
  // Non-blocking, so that a FIFO with no reader fails (ENXIO) instead of waiting for one.
  const int fd = Restarting(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }, broke);
  if (broke) return dos::kBreak;
  if (fd == -1) return PathFailure(errno, IoOp::kCreate, path);
  struct stat st;
  if (::fstat(fd, &st) == -1 || S_ISREG(st.st_mode)) {
    // A regular file is only ever made anew or replaced whole.
    ::close(fd);
    return dos::kAccessDenied;
  }
  return AdoptBlocking(fd, handle);
}

IoCode LinuxOs::CreateTemp(std::string_view near_name, std::string& temp_name, Handle& handle) {
  handle = kNoHandle;
  std::string path;
  if (!ToPath(near_name, path)) return dos::kPathNotFound;
  bool broke = false;
  // Without a name the file vanishes with the process however it ends, power cut included;
  // it is named only once complete (Replace), through /proc, so it must be reachable there.
  const int unnamed =
      temps_ == TempFiles::kNamed
          ? -1
          : Restarting(
                [&] {
                  return ::open(DirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
                },
                broke);
  if (broke) return dos::kBreak;
  if (unnamed != -1) {
    if (!OwnerCanBeKept(unnamed, path)) {
      ::close(unnamed);
      return dos::kAccessDenied;
    }
    if (::access(("/proc/self/fd/" + std::to_string(unnamed)).c_str(), F_OK) == 0) {
      unnamed_ = {unnamed, 0};
      behind_ = Behind{};
      behind_.handle = unnamed;
      temp_name.clear();
      handle = unnamed;
      return dos::kOk;
    }
    ::close(unnamed);
  }
  // The file system has no unnamed files: a hidden one, 0600 as mkostemp makes it, that the
  // caller removes on every ending that runs code.
  std::string candidate;
  int fd = -1;
  const IoCode code = MakeUnderFreshName(
      path, kNames, RandomForName,
      [&](const std::string& name) {
        fd = Restarting(
            [&] { return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); },
            broke);
        if (broke) return dos::kBreak;
        return fd == -1 ? FreshNameFailure(errno) : dos::kOk;
      },
      candidate);
  if (code != dos::kOk) return code == dos::kFileExists ? CreateFailure(EEXIST) : code;
  if (!OwnerCanBeKept(fd, path)) {
    ::unlink(candidate.c_str());
    ::close(fd);
    return dos::kAccessDenied;
  }
  temp_name = candidate;
  behind_ = Behind{};
  behind_.handle = fd;
  handle = fd;
  return dos::kOk;
}

IoCode LinuxOs::Replace(Handle h, std::string_view temp_name, std::string_view target) {
  std::string source;
  std::string destination;
  if (!ToPath(temp_name, source) || !ToPath(target, destination)) {
    Close(h);
    return dos::kPathNotFound;
  }
  // What a reservation set aside beyond the bytes goes before the flush, so that the file
  // that gets a name holds no more than its bytes, also on the disk.
  if (h == unnamed_.handle) GiveBack();
  // A named file stays private while its bytes go to the disk, which may take long: a kill
  // during the flush leaves nothing that another user may read. Target's access comes on
  // after it, and is flushed in turn. A file without a name is nobody's to open: its access
  // comes on before its one flush.
  const bool unnamed = source.empty();
  IoCode code = dos::kOk;
  // Marked since FindOutput looked: no rename could succeed, and a name given here could not
  // be taken back.
  if (MarkedUnchangeable(destination) || MarkedUnchangeable(DirectoryOf(destination))) {
    code = dos::kAccessDenied;
  }
  if (code == dos::kOk && unnamed && !TakeOverAccess(h, destination)) code = dos::kAccessDenied;
  if (code == dos::kOk) code = FlushResult(h);
  if (code == dos::kOk && !unnamed) {
    code = TakeOverAccess(h, destination) ? Flush(h) : dos::kAccessDenied;
  }
  if (code == dos::kOk && unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(h);
    code = MakeUnderFreshName(
        destination, kNames, RandomForName,
        [&](const std::string& name) {
          bool broke = false;
          const int r = Restarting(
              [&] {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
              },
              broke);
          if (broke) return dos::kBreak;
          return r == -1 ? FreshNameFailure(errno) : dos::kOk;
        },
        source);
    if (code == dos::kFileExists) code = CreateFailure(EEXIST);
    if (code != dos::kOk) source.clear();
  }
  // A second descriptor outlives the close: through it a file left with a name after a
  // failure is emptied, whatever that name is by then.
  const int kept = source.empty() ? -1 : ::fcntl(h, F_DUPFD_CLOEXEC, 0);
  // Everything that can fail comes before the rename, and a break that is pending by then
  // is taken: from the rename on, the result stands.
  const IoCode closed = Close(h);
  if (code == dos::kOk) code = closed;
  if (code == dos::kOk && StopPending()) code = dos::kBreak;
  if (code == dos::kOk) code = RenameOver(source, destination);
  if (kept != -1) {
    if (code != dos::kOk) EmptyAndPrivate(kept);
    ::close(kept);
  }
  if (code != dos::kOk) {
    // A name given here is this call's to take back; a named temporary file is the caller's.
    if (unnamed && !source.empty()) ::unlink(source.c_str());
    return code;
  }
  // The rename lasts only once the directory is on the disk. Nothing takes it back, so a
  // failed flush leaves the result in place, unconfirmed.
  if (FlushDirectory(DirectoryOf(destination)) != dos::kOk) return dos::kUnconfirmed;
  return dos::kOk;
}

IoCode LinuxOs::Size(Handle h, std::int64_t& size) {
  struct stat st;
  if (::fstat(h, &st) == -1) return DosCodeFromErrno(errno, IoOp::kSize);
  size = st.st_size;
  return dos::kOk;
}

IoCode LinuxOs::Seek(Handle h, std::int64_t position) {
  if (::lseek(h, static_cast<off_t>(position), SEEK_SET) == -1) {
    return DosCodeFromErrno(errno, IoOp::kSeek);
  }
  if (h == behind_.handle) behind_.position = position;
  return dos::kOk;
}

IoCode LinuxOs::Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  for (;;) {
    const ssize_t r = ::read(h, buffer, n);
    if (r >= 0) {
      got = static_cast<std::uint32_t>(r);
      return dos::kOk;
    }
    const int err = errno;
    if (err == EINTR) {
      if (StopPending()) return dos::kBreak;
      continue;
    }
    return DosCodeFromErrno(err, IoOp::kRead);
  }
}

IoCode LinuxOs::Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) {
  put = 0;
  for (;;) {
    const ssize_t w = ::write(h, buffer, n);
    if (w >= 0) {
      put = static_cast<std::uint32_t>(w);
      if (h == behind_.handle) WriteBehind(h, put);
      return dos::kOk;
    }
    const int err = errno;
    if (err == EINTR) {
      if (StopPending()) return dos::kBreak;
      continue;
    }
    // A full device stores nothing; the caller sees 0 bytes, as on DOS.
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) return dos::kOk;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Standard output as the output, handed to us in non-blocking mode: wait for room.
      pollfd out{static_cast<int>(h), POLLOUT, 0};
      if (::poll(&out, 1, -1) != -1) continue;
      if (errno == EINTR) {
        if (StopPending()) return dos::kBreak;
        continue;
      }
      return DosCodeFromErrno(errno, IoOp::kWrite);
    }
    return DosCodeFromErrno(err, IoOp::kWrite);
  }
}

IoCode LinuxOs::Truncate(Handle h) {
  const off_t position = ::lseek(h, 0, SEEK_CUR);
  if (position == -1) return DosCodeFromErrno(errno, IoOp::kTruncate);
  bool broke = false;
  const int r = Restarting([&] { return ::ftruncate(h, position); }, broke);
  if (broke) return dos::kBreak;
  return r == -1 ? DosCodeFromErrno(errno, IoOp::kTruncate) : dos::kOk;
}

void LinuxOs::Reserve(Handle h, std::int64_t bytes) {
  // Blocks set aside beyond a named file's size would stay with it after a SIGKILL or a
  // power cut; only a file without a name takes them with it.
  if (bytes <= 0 || h != unnamed_.handle) return;
  // Blocks past the end, the file's size unchanged: until a write reaches them they read as
  // nothing. Devices, pipes and file systems without the call say no, which is fine; a full
  // disk may have set part of it aside before it said no.
  if (::fallocate(h, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0 || errno == ENOSPC || errno == EDQUOT ||
      errno == EINTR) {
    unnamed_.reserved = bytes;
  }
}

void LinuxOs::GiveBack() {
  struct stat st;
  // Cutting a file at its own size frees the blocks past its end.
  if (unnamed_.reserved > 0 && ::fstat(unnamed_.handle, &st) == 0 &&
      st.st_size < unnamed_.reserved) {
    while (::ftruncate(unnamed_.handle, st.st_size) == -1 && errno == EINTR) {
    }
  }
  unnamed_.reserved = 0;
}

void LinuxOs::WriteBehind(Handle h, std::uint32_t put) {
  Behind& b = behind_;
  b.position += put;
  if (b.error != 0 || b.position - b.started < kBehindStep) return;
  const auto range = [&](std::int64_t from, std::int64_t to, unsigned flags) {
    if (::sync_file_range(static_cast<int>(h), from, to - from, flags) == 0) return true;
    // A file system that cannot do this only loses the head start. Any other failure is the
    // disk's, and waiting for it here has taken it from the flush: the flush must report it.
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ESPIPE && err != ENOMEM && err != EBADF) {
      b.error = err;
    } else {
      b.error = -1;
    }
    return false;
  };
  // The page that the next write continues is started with the next step.
  const std::int64_t end = b.position / kPage * kPage;
  if (end <= b.started || !range(b.started, end, SYNC_FILE_RANGE_WRITE)) return;
  b.started = end;
  if (b.started - b.flushed >= kFlushEvery) {
    if (!b.flusher) b.flusher = BackgroundFlush::Start(static_cast<int>(h));
    if (b.flusher) b.flusher->Request();
    b.flushed = b.started;
  }
  const std::int64_t older = (b.started - kBehindDirty) / kPage * kPage;
  if (older <= b.settled) return;
  if (range(b.settled, older,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)) {
    b.settled = older;
  }
}

// The flush that makes the temporary file's bytes durable, or the failure that the write-back
// met on the way.
IoCode LinuxOs::FlushResult(Handle h) {
  if (h == behind_.handle && behind_.flusher) {
    const int err = behind_.flusher->Finish();
    behind_.flusher.reset();
    if (behind_.error <= 0 && err != 0) behind_.error = err;
  }
  if (h == behind_.handle && behind_.error > 0) {
    return DosCodeFromErrno(behind_.error, IoOp::kWrite);
  }
  return Flush(static_cast<int>(h));
}

IoCode LinuxOs::Close(Handle h) {
  // An unnamed file's reservation goes with the file, and so does its write-back.
  if (h == unnamed_.handle) unnamed_ = {};
  if (h == behind_.handle) {
    if (behind_.flusher) behind_.flusher->Abandon();
    behind_ = {};
  }
  if (::close(h) == 0) return dos::kOk;
  const int err = errno;
  // Linux releases the handle even when close is interrupted: never close it again.
  if (err == EINTR) return StopPending() ? dos::kBreak : dos::kOk;
  return DosCodeFromErrno(err, IoOp::kClose);
}

bool LinuxOs::SameFile(Handle h, std::string_view name) {
  std::string path;
  if (!ToPath(name, path)) return false;
  struct stat named;
  struct stat opened;
  if (::stat(path.c_str(), &named) == -1 || ::fstat(h, &opened) == -1) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

IoCode LinuxOs::Remove(std::string_view name) {
  std::string path;
  if (!ToPath(name, path)) return dos::kPathNotFound;
  bool broke = false;
  const int r = Restarting([&] { return ::unlink(path.c_str()); }, broke);
  if (broke) return dos::kBreak;
  return r == -1 ? PathFailure(errno, IoOp::kRemove, path) : dos::kOk;
}

void LinuxOs::Discard(Handle h, std::string_view name) {
  std::string path;
  struct stat opened;
  struct stat named;
  if (ToPath(name, path) && ::fstat(h, &opened) == 0 && S_ISREG(opened.st_mode)) {
    // lstat: a symbolic link is not the file; its target is emptied instead.
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino && ::unlink(path.c_str()) == 0) {
      // gone
    } else {
      while (::ftruncate(h, 0) == -1 && errno == EINTR) {
      }
    }
  }
  Close(h);
}

std::string LinuxOs::FullPath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return NormalisePath(name);
  std::string joined;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    joined = cwd;
    std::free(cwd);
  }
  // Without a current directory (it was removed) the name alone is kept under the root:
  // the runs take only the name and extension from the result.
  joined += '/';
  joined.append(name);
  return NormalisePath(joined);
}

int LinuxOs::TakeEndSignal() {
  return g_end_signal.exchange(0, std::memory_order_acq_rel);
}

void LinuxOs::EndBySignal(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of these signals ends the process
}

void LinuxOs::LockMemory(const void* data, std::size_t n) {
  // Beyond RLIMIT_MEMLOCK, or without the right, the memory simply stays pageable.
  ::mlock(data, n);
}

void LinuxOs::UnlockMemory(const void* data, std::size_t n) {
  ::munlock(data, n);
}

void LinuxOs::ForgetArgument(int position) {
  if (argv_ == nullptr || position < 1 || position >= argc_ || argv_[position] == nullptr) return;
  // In place, so that /proc/PID/cmdline (and ps) read zero bytes where the text was.
  SecureWipe(argv_[position], std::strlen(argv_[position]));
}

bool LinuxOs::TakeBreak(std::uint32_t& interrupted_at) {
  return TakeNotedBreak(interrupted_at);
}

}  // namespace qsh::platform
