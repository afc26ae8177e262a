// A fault injector for the real tools, loaded with LD_PRELOAD: the system calls that reading,
// writing and replacing a file go through, each of which can be made to fail once.
//
//   QSH_FAULTS=fsync:2:EIO       the second fsync fails with EIO
//   QSH_FAULTS=write:3:SHORT     the third write moves only half of its bytes instead
//   QSH_FAULTS=fsync:2:EIO,unlink:1:EIO  several faults in the same run
//   QSH_FAULT_NO_TMPFILE=1       every O_TMPFILE open fails with EOPNOTSUPP, uncounted, as on a
//                                file system without unnamed files
//   QSH_FAULT_COUNT=path         at exit, one line "call count" per kind of call made
//   QSH_FAULTS=fsync:1:PAUSE     the first fsync makes the file QSH_FAULT_PAUSED names and
//                                then waits for good, for a test to look and kill the run
//
// The call names are those of the table below; "open" is a named open (open, openat and
// their 64-bit and checked forms), "open_tmpfile" one with O_TMPFILE, and "open_temp" the
// one that makes a named temporary file (a new file under a hidden ".<name>.qsh-" name). A failed
// call leaves everything as the system would on that error; close, which releases the descriptor
// whatever it reports, releases it.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Call {
  kOpen,
  kOpenTmpfile,
  kOpenTemp,
  kLinkat,
  kRename,
  kFsync,
  kFdatasync,
  kFchmod,
  kFchown,
  kFsetxattr,
  kFgetxattr,
  kFlistxattr,
  kFremovexattr,
  kFtruncate,
  kFallocate,
  kClose,
  kUnlink,
  kWrite,
  kRead,
  kStat,
  kLstat,
  kFstat,
  kAccess,
  kChmod,      // by name: chmod, fchmodat
  kChown,      // by name: chown, lchown, fchownat
  kSetxattr,   // by name: setxattr, lsetxattr
  kGetxattr,   // by name: getxattr, lgetxattr
  kListxattr,  // by name: listxattr, llistxattr
  kStatx,
  kSyncFileRange,
  kCallCount
};

const char* const kNames[kCallCount] = {
    "open",         "open_tmpfile", "open_temp", "linkat",    "rename",    "fsync",
    "fdatasync",    "fchmod",       "fchown",    "fsetxattr", "fgetxattr", "flistxattr",
    "fremovexattr", "ftruncate",    "fallocate", "close",     "unlink",    "write",
    "read",         "stat",         "lstat",     "fstat",     "access",    "chmod",
    "chown",        "setxattr",     "getxattr",  "listxattr", "statx",     "sync_file_range"};

constexpr int kShort = -1;  // the error SHORT in QSH_FAULTS
constexpr int kPause = -2;  // the error PAUSE

struct Errno {
  const char* name;
  int value;
};
const Errno kErrnos[] = {
    {"EIO", EIO},
    {"ENOSPC", ENOSPC},
    {"EDQUOT", EDQUOT},
    {"EACCES", EACCES},
    {"EPERM", EPERM},
    {"EROFS", EROFS},
    {"EINTR", EINTR},
    {"EXDEV", EXDEV},
    {"EEXIST", EEXIST},
    {"ENOENT", ENOENT},
    {"EINVAL", EINVAL},
    {"EBUSY", EBUSY},
    {"EMFILE", EMFILE},
    {"ENFILE", ENFILE},
    {"EMLINK", EMLINK},
    {"EFBIG", EFBIG},
    {"EISDIR", EISDIR},
    {"ENOTDIR", ENOTDIR},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ENOTSUP", ENOTSUP},
    {"ENODATA", ENODATA},
    {"ERANGE", ERANGE},
    {"E2BIG", E2BIG},
    {"ENOMEM", ENOMEM},
    {"EAGAIN", EAGAIN},
    {"ENAMETOOLONG", ENAMETOOLONG},
    {"ESTALE", ESTALE},
    {"ENOLCK", ENOLCK},
};

struct Fault {
  int call = -1;
  long nth = 0;
  int error = 0;  // an errno value, or kShort
};

struct State {
  bool ready = false;
  Fault faults[8];
  int fault_count = 0;
  bool no_tmpfile = false;
  const char* count_path = nullptr;
  long counts[kCallCount] = {};
  bool counts_written = false;
};
State g;

// A fault that names nothing known must not pass for a run without faults.
[[noreturn]] void Unknown(const char* what, const char* name, std::size_t length) {
  std::fprintf(stderr, "fault shim: unknown %s \"%.*s\"\n", what, static_cast<int>(length), name);
  std::abort();
}

int CallNamed(const char* name, std::size_t length) {
  for (int i = 0; i < kCallCount; ++i) {
    if (std::strlen(kNames[i]) == length && std::strncmp(name, kNames[i], length) == 0) return i;
  }
  Unknown("call", name, length);
}

int ErrorNamed(const char* name, std::size_t length) {
  if (length == 5 && std::strncmp(name, "SHORT", 5) == 0) return kShort;
  if (length == 5 && std::strncmp(name, "PAUSE", 5) == 0) return kPause;
  for (const Errno& e : kErrnos) {
    if (std::strlen(e.name) == length && std::strncmp(name, e.name, length) == 0) return e.value;
  }
  const int value = std::atoi(name);
  if (value <= 0) Unknown("error", name, length);
  return value;
}

void AddFault(int call, long nth, int error) {
  if (g.fault_count == static_cast<int>(sizeof g.faults / sizeof g.faults[0])) {
    Unknown("fault beyond the eighth", "", 0);
  }
  g.faults[g.fault_count++] = {call, nth, error};
}

void Setup() {
  if (g.ready) return;
  g.ready = true;
  // "call:nth:error,call:nth:error"
  if (const char* list = std::getenv("QSH_FAULTS")) {
    while (*list != '\0') {
      const char* colon1 = std::strchr(list, ':');
      const char* colon2 = colon1 != nullptr ? std::strchr(colon1 + 1, ':') : nullptr;
      if (colon2 == nullptr) Unknown("fault", list, std::strlen(list));
      const char* end = std::strchr(colon2 + 1, ',');
      if (end == nullptr) end = colon2 + 1 + std::strlen(colon2 + 1);
      AddFault(CallNamed(list, static_cast<std::size_t>(colon1 - list)), std::atol(colon1 + 1),
               ErrorNamed(colon2 + 1, static_cast<std::size_t>(end - colon2 - 1)));
      list = *end == ',' ? end + 1 : end;
    }
  }
  const char* no_tmpfile = std::getenv("QSH_FAULT_NO_TMPFILE");
  g.no_tmpfile = no_tmpfile != nullptr && *no_tmpfile != '\0' && *no_tmpfile != '0';
  g.count_path = std::getenv("QSH_FAULT_COUNT");
}

// Counts one call; the error it is to fail with (an errno value, or kShort), or 0.
int FaultOf(Call call) {
  Setup();
  const long nth = ++g.counts[call];
  for (int i = 0; i < g.fault_count; ++i) {
    if (g.faults[i].call != call || g.faults[i].nth != nth) continue;
    if (g.faults[i].error != kPause) return g.faults[i].error;
    // The mark is made by the system call itself, which no interceptor here counts.
    if (const char* mark = std::getenv("QSH_FAULT_PAUSED")) {
      const long fd = syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) syscall(SYS_close, fd);
    }
    for (;;) pause();
  }
  return 0;
}

// Counts one call; true when it is one to fail (errno is then set, unless the fault is a
// short transfer, which only a read or write can carry out).
bool Fails(Call call) {
  const int error = FaultOf(call);
  if (error > 0) errno = error;
  return error != 0;
}

// Counts a read or write: true when it is to fail outright (errno set), and n halved when it
// is to move only half its bytes.
bool TransferFails(Call call, size_t& n) {
  const int error = FaultOf(call);
  if (error == kShort) n /= 2;
  if (error > 0) errno = error;
  return error > 0;
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#define NEXT(name) Next<decltype(&::name)>(#name)

// The body of an interceptor: the call fails where fails says so (errno set), and otherwise
// goes on to the definition it hides. A macro, for the one cached look-up each function needs.
#define FAIL_OR_NEXT(fails, name, ...) \
  if (fails) return -1;                \
  static const auto next = NEXT(name); \
  return next(__VA_ARGS__)

// Declares mode: the argument an open passes after flags when it makes a file. Only the
// variadic function itself can read it.
#define OPEN_MODE(flags, mode)                   \
  mode_t mode = 0;                               \
  if (HasMode(flags)) {                          \
    va_list ap;                                  \
    va_start(ap, flags);                         \
    mode = static_cast<mode_t>(va_arg(ap, int)); \
    va_end(ap);                                  \
  }

void WriteCounts() {
  Setup();
  if (g.count_path == nullptr || g.counts_written) return;
  g.counts_written = true;
  static const auto real_open = Next<int (*)(const char*, int, ...)>("open");
  static const auto real_write = NEXT(write);
  static const auto real_close = NEXT(close);
  const int fd = real_open(g.count_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd == -1) return;
  for (int i = 0; i < kCallCount; ++i) {
    if (g.counts[i] == 0) continue;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s %ld\n", kNames[i], g.counts[i]);
    if (n > 0) (void)real_write(fd, line, static_cast<size_t>(n));
  }
  real_close(fd);
}

struct AtExit {
  ~AtExit() { WriteCounts(); }
} g_at_exit;

bool HasMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Whether an open makes a named temporary file: anew, under a hidden ".<name>.qsh-" name.
bool MakesNamedTemp(const char* path, int flags) {
  if ((flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) return false;
  const char* slash = std::strrchr(path, '/');
  const char* base = slash == nullptr ? path : slash + 1;
  return base[0] == '.' && std::strstr(base, ".qsh-") != nullptr;
}

// The common part of every open: counts it under its kind and fails it where asked.
bool OpenFails(const char* path, int flags) {
  const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
  if (tmpfile && (Setup(), g.no_tmpfile)) {
    errno = EOPNOTSUPP;
    return true;
  }
  if (tmpfile) return Fails(kOpenTmpfile);
  return Fails(MakesNamedTemp(path, flags) ? kOpenTemp : kOpen);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  FAIL_OR_NEXT(OpenFails(path, flags), open, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  FAIL_OR_NEXT(OpenFails(path, flags), open64, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  FAIL_OR_NEXT(OpenFails(path, flags), openat, dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  FAIL_OR_NEXT(OpenFails(path, flags), openat64, dir, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  FAIL_OR_NEXT(OpenFails(path, flags), __open_2, path, flags);
}

int __open64_2(const char* path, int flags) {
  FAIL_OR_NEXT(OpenFails(path, flags), __open64_2, path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
  FAIL_OR_NEXT(OpenFails(path, flags), __openat_2, dir, path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
  FAIL_OR_NEXT(OpenFails(path, flags), __openat64_2, dir, path, flags);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  FAIL_OR_NEXT(Fails(kLinkat), linkat, from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  FAIL_OR_NEXT(Fails(kLinkat), link, from, to);
}

int rename(const char* from, const char* to) noexcept {
  FAIL_OR_NEXT(Fails(kRename), rename, from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  FAIL_OR_NEXT(Fails(kRename), renameat, from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned int flags) noexcept {
  FAIL_OR_NEXT(Fails(kRename), renameat2, from_dir, from, to_dir, to, flags);
}

int fsync(int fd) {
  FAIL_OR_NEXT(Fails(kFsync), fsync, fd);
}

int fdatasync(int fd) {
  FAIL_OR_NEXT(Fails(kFdatasync), fdatasync, fd);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  FAIL_OR_NEXT(Fails(kSyncFileRange), sync_file_range, fd, offset, nbytes, flags);
}

int syncfs(int fd) noexcept {
  FAIL_OR_NEXT(Fails(kFsync), syncfs, fd);
}

int fchmod(int fd, mode_t mode) noexcept {
  FAIL_OR_NEXT(Fails(kFchmod), fchmod, fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid) noexcept {
  FAIL_OR_NEXT(Fails(kFchown), fchown, fd, uid, gid);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
  FAIL_OR_NEXT(Fails(kFsetxattr), fsetxattr, fd, name, value, size, flags);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) noexcept {
  FAIL_OR_NEXT(Fails(kFgetxattr), fgetxattr, fd, name, value, size);
}

ssize_t flistxattr(int fd, char* list, size_t size) noexcept {
  FAIL_OR_NEXT(Fails(kFlistxattr), flistxattr, fd, list, size);
}

int fremovexattr(int fd, const char* name) noexcept {
  FAIL_OR_NEXT(Fails(kFremovexattr), fremovexattr, fd, name);
}

int ftruncate(int fd, off_t length) noexcept {
  FAIL_OR_NEXT(Fails(kFtruncate), ftruncate, fd, length);
}

int ftruncate64(int fd, off64_t length) noexcept {
  FAIL_OR_NEXT(Fails(kFtruncate), ftruncate64, fd, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  FAIL_OR_NEXT(Fails(kFallocate), fallocate, fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  FAIL_OR_NEXT(Fails(kFallocate), fallocate64, fd, mode, offset, length);
}

int posix_fallocate(int fd, off_t offset, off_t length) {
  if (Fails(kFallocate)) return errno;
  static const auto next = NEXT(posix_fallocate);
  return next(fd, offset, length);
}

int close(int fd) {
  static const auto next = NEXT(close);
  if (Fails(kClose)) {
    const int err = errno;
    next(fd);  // Linux releases the descriptor whatever close reports
    errno = err;
    return -1;
  }
  return next(fd);
}

int unlink(const char* path) noexcept {
  FAIL_OR_NEXT(Fails(kUnlink), unlink, path);
}

int unlinkat(int dir, const char* path, int flags) noexcept {
  FAIL_OR_NEXT(Fails(kUnlink), unlinkat, dir, path, flags);
}

int remove(const char* path) noexcept {
  FAIL_OR_NEXT(Fails(kUnlink), remove, path);
}

ssize_t write(int fd, const void* buffer, size_t n) {
  FAIL_OR_NEXT(TransferFails(kWrite, n), write, fd, buffer, n);
}

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t at) {
  FAIL_OR_NEXT(TransferFails(kWrite, n), pwrite, fd, buffer, n, at);
}

ssize_t read(int fd, void* buffer, size_t n) {
  FAIL_OR_NEXT(TransferFails(kRead, n), read, fd, buffer, n);
}

ssize_t pread(int fd, void* buffer, size_t n, off_t at) {
  FAIL_OR_NEXT(TransferFails(kRead, n), pread, fd, buffer, n, at);
}

int stat(const char* path, struct stat* st) noexcept {
  FAIL_OR_NEXT(Fails(kStat), stat, path, st);
}

int lstat(const char* path, struct stat* st) noexcept {
  FAIL_OR_NEXT(Fails(kLstat), lstat, path, st);
}

int fstat(int fd, struct stat* st) noexcept {
  FAIL_OR_NEXT(Fails(kFstat), fstat, fd, st);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) noexcept {
  const Call call = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0' ? kFstat
                    : (flags & AT_SYMLINK_NOFOLLOW) != 0            ? kLstat
                                                                    : kStat;
  FAIL_OR_NEXT(Fails(call), fstatat, dir, path, st, flags);
}

int access(const char* path, int how) noexcept {
  FAIL_OR_NEXT(Fails(kAccess), access, path, how);
}

int chmod(const char* path, mode_t mode) noexcept {
  FAIL_OR_NEXT(Fails(kChmod), chmod, path, mode);
}

int fchmodat(int dir, const char* path, mode_t mode, int flags) noexcept {
  FAIL_OR_NEXT(Fails(kChmod), fchmodat, dir, path, mode, flags);
}

int chown(const char* path, uid_t uid, gid_t gid) noexcept {
  FAIL_OR_NEXT(Fails(kChown), chown, path, uid, gid);
}

int lchown(const char* path, uid_t uid, gid_t gid) noexcept {
  FAIL_OR_NEXT(Fails(kChown), lchown, path, uid, gid);
}

int fchownat(int dir, const char* path, uid_t uid, gid_t gid, int flags) noexcept {
  FAIL_OR_NEXT(Fails(kChown), fchownat, dir, path, uid, gid, flags);
}

int setxattr(const char* path, const char* name, const void* value, size_t size,
             int flags) noexcept {
  FAIL_OR_NEXT(Fails(kSetxattr), setxattr, path, name, value, size, flags);
}

int lsetxattr(const char* path, const char* name, const void* value, size_t size,
              int flags) noexcept {
  FAIL_OR_NEXT(Fails(kSetxattr), lsetxattr, path, name, value, size, flags);
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) noexcept {
  FAIL_OR_NEXT(Fails(kGetxattr), getxattr, path, name, value, size);
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) noexcept {
  FAIL_OR_NEXT(Fails(kGetxattr), lgetxattr, path, name, value, size);
}

ssize_t listxattr(const char* path, char* list, size_t size) noexcept {
  FAIL_OR_NEXT(Fails(kListxattr), listxattr, path, list, size);
}

ssize_t llistxattr(const char* path, char* list, size_t size) noexcept {
  FAIL_OR_NEXT(Fails(kListxattr), llistxattr, path, list, size);
}

int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* buffer) noexcept {
  FAIL_OR_NEXT(Fails(kStatx), statx, dir, path, flags, mask, buffer);
}

void _exit(int status) {
  WriteCounts();
  static const auto next = NEXT(_exit);
  next(status);
  __builtin_unreachable();
}

}  // extern "C"
