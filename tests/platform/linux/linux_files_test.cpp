// LinuxOs file services on real files in a fresh temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/profiles.h"
#include "platform/dos_codes.h"
#include "platform/linux/test_seams.h"
#include "platform/runtime/runtime.h"

namespace qsh::platform {
namespace {

using app::kQsh386;

namespace fs = std::filesystem;

class LinuxOsFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qsh-platform-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    // Opens the directories a test locked so that they can go. A link is never followed: one
    // to a directory outside would have that directory's mode changed.
    std::error_code ec;
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->symlink_status(ignored).type() == fs::file_type::directory) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(dir_, ec);
  }

  std::string At(std::string_view name) const { return dir_ + "/" + std::string(name); }

  void Put(std::string_view name, std::string_view content) const {
    std::ofstream(At(name), std::ios::binary) << content;
  }
  std::string Get(std::string_view name) const {
    std::ifstream in(At(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Starts over with a system whose temporary files are unnamed where possible, or named.
  void UseTemps(bool unnamed) {
    system_.reset();  // one LinuxOs at a time: it holds the signal handlers
    system_.emplace(0, nullptr, unnamed ? TempFiles::kUnnamedWherePossible : TempFiles::kNamed);
  }
  LinuxOs& os() { return *system_; }

  // A temporary file made next to name takes its place with nothing written; the code of the
  // first call that fails.
  IoCode ReplaceByEmptyTemp(std::string_view name) {
    std::string temp;
    Handle h = kNoHandle;
    const IoCode made = os().CreateTemp(At(name), temp, h);
    return made != dos::kOk ? made : os().Replace(h, temp, At(name));
  }

  std::string dir_;
  mode_t old_umask_ = 0;
  std::optional<LinuxOs> system_{std::in_place};
};

TEST_F(LinuxOsFiles, NoFileButARegularOneIsAnInput) {
  // Size 0, yet text to read: the run time's open refuses what the size does not describe.
  Put("empty", "");
  const Profile& profile = kQsh386;
  Runtime rt(os(), profile, {});
  const std::pair<std::string, IoCode> cases[] = {
      {"/proc/self/status", dos::kFileNotFound},
      {"/proc/version", dos::kFileNotFound},
      {At("empty"), dos::kOk},  // really empty: a fine input
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    File f;
    rt.Reset(f, name);
    EXPECT_EQ(rt.IoResult(), code);
    EXPECT_EQ(f.IsOpen(), code == dos::kOk);
    if (f.IsOpen()) rt.Close(f);
  }
  // A socket cannot even be opened; it is no input file either, as no FIFO or device is.
  const std::string socket_name = At("socket");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_name.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_name.c_str(), socket_name.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Handle h = 12345;
  EXPECT_EQ(os().OpenRead(socket_name, h), dos::kFileNotFound);
  EXPECT_EQ(h, kNoHandle);
  close(sock);
}

TEST_F(LinuxOsFiles, OpenReadGivesABlockingHandleForReadingOnly) {
  Put("in", "0123456789");
  Handle h = kNoHandle;
  ASSERT_EQ(os().OpenRead(At("in"), h), dos::kOk);
  EXPECT_EQ(fcntl(h, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY);
  EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);

  char buffer[16] = {};
  std::uint32_t got = 0;
  std::int64_t size = 0;
  std::uint32_t put = 0;
  EXPECT_EQ(os().Write(h, "x", 1, put), dos::kInvalidHandle);  // opened for reading only
  EXPECT_EQ(os().Close(h), dos::kOk);
  EXPECT_EQ(os().Read(h, buffer, 1, got), dos::kInvalidHandle);
  EXPECT_EQ(os().Size(h, size), dos::kInvalidHandle);
  EXPECT_EQ(os().Close(h), dos::kInvalidHandle);
}

TEST_F(LinuxOsFiles, CreateMakesABlockingFileUnderTheUmaskAndNothingThroughALink) {
  Handle h = kNoHandle;
  // A dangling link: the name is taken, and nothing is made where it points.
  ASSERT_EQ(symlink("nowhere", At("dangling").c_str()), 0);
  EXPECT_EQ(os().Create(At("dangling"), NewFile::kShared, h), dos::kFileExists);
  EXPECT_FALSE(fs::exists(At("nowhere")));

  ASSERT_EQ(os().Create(At("fresh"), NewFile::kShared, h), dos::kOk);
  EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(os().Close(h), dos::kOk);
  struct stat st;
  ASSERT_EQ(stat(At("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 under the umask 022
}

// Opens the other end of a FIFO when an open has waited for it for seconds, so that an open
// that blocks fails the test instead of hanging it.
class FifoRescue {
 public:
  FifoRescue(const std::string& path, int other_end)
      : thread_([this, path, other_end] {
          std::unique_lock lock(mutex_);
          while (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) {
            rescued_ = true;
            const int fd = open(path.c_str(), other_end | O_NONBLOCK);
            if (fd >= 0) close(fd);
          }
        }) {}
  // Whether the open had to be rescued.
  bool Finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
    return rescued_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

TEST_F(LinuxOsFiles, AFifoNeverMakesOpenOrCreateWait) {
  const std::string fifo = At("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  Handle h = 12345;
  FifoRescue no_writer(fifo, O_WRONLY);
  EXPECT_EQ(os().OpenRead(fifo, h), dos::kFileNotFound);
  EXPECT_FALSE(no_writer.Finish());
  EXPECT_EQ(h, kNoHandle);

  h = 12345;
  FifoRescue no_reader(fifo, O_RDONLY);
  const IoCode code = os().OpenDevice(fifo, h);
  const bool waited = no_reader.Finish();
  EXPECT_FALSE(waited);
  if (!waited) {
    EXPECT_EQ(code, dos::kDriveNotReady);
  }
  if (code == dos::kOk) os().Close(h);
}

TEST_F(LinuxOsFiles, CreateInAReadOnlyDirectoryIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  ASSERT_EQ(mkdir(At("locked").c_str(), 0555), 0);
  Handle h = kNoHandle;
  EXPECT_EQ(os().Create(At("locked/out"), NewFile::kShared, h), dos::kAccessDenied);
  std::string temp;
  EXPECT_EQ(os().CreateTemp(At("locked/out"), temp, h), dos::kAccessDenied);
}

TEST_F(LinuxOsFiles, AFileSizeLimitActsAsAFullDevice) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 4096) GTEST_SKIP();
  Handle h = kNoHandle;
  ASSERT_EQ(os().Create(At("limited"), NewFile::kShared, h), dos::kOk);
  rlimit limit = saved;
  limit.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string data(6000, 'z');
  std::uint32_t first = 0;
  std::uint32_t second = 99;
  // Without SIGXFSZ ignored the process would end here.
  const IoCode first_code = os().Write(h, data.data(), 6000, first);
  const IoCode second_code = os().Write(h, data.data(), 6000, second);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(first_code, dos::kOk);
  EXPECT_EQ(first, 4096u);
  EXPECT_EQ(second_code, dos::kOk);
  EXPECT_EQ(second, 0u);
  os().Close(h);
}

TEST_F(LinuxOsFiles, PipesFailAsWritesAndSeeks) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(os().Seek(fds[0], 0), dos::kSeekError);
  EXPECT_EQ(os().Truncate(fds[1]), dos::kSeekError);
  close(fds[0]);
  std::uint32_t put = 99;
  // The reader is gone: an error, and the process lives on.
  EXPECT_EQ(os().Write(fds[1], "abc", 3, put), dos::kWriteError);
  EXPECT_EQ(put, 0u);
  close(fds[1]);
}

// The space a reservation set aside, in bytes, as the file system counts it.
std::int64_t Allocated(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

TEST_F(LinuxOsFiles, OnlyAFileWithoutANameHoldsAReservation) {
  constexpr std::int64_t kReserved = 8 << 20;
  const std::string data(4096, 'r');
  std::uint32_t put = 0;
  // A named file would keep blocks past its size after a SIGKILL: it gets none.
  Handle h = kNoHandle;
  ASSERT_EQ(os().Create(At("named"), NewFile::kShared, h), dos::kOk);
  os().Reserve(h, kReserved);
  EXPECT_LT(Allocated(At("named")), 1 << 20);
  EXPECT_EQ(os().Close(h), dos::kOk);

  Put("out", "old");
  std::string temp = "unset";
  ASSERT_EQ(os().CreateTemp(At("out"), temp, h), dos::kOk);
  ASSERT_EQ(temp, "");
  os().Reserve(h, kReserved);
  struct stat st;
  ASSERT_EQ(fstat(h, &st), 0);
  if (st.st_blocks * 512 < kReserved) GTEST_SKIP() << "this file system reserves nothing";
  EXPECT_EQ(st.st_size, 0) << "the size stays what was written";
  ASSERT_EQ(os().Write(h, data.data(), 4096, put), dos::kOk);
  // The space goes before the file gets a name.
  ASSERT_EQ(os().Replace(h, temp, At("out")), dos::kOk);
  EXPECT_LT(Allocated(At("out")), 1 << 20);
  EXPECT_EQ(Get("out"), data);

  // A device takes no reservation and closes as ever.
  ASSERT_EQ(os().OpenDevice("/dev/null", h), dos::kOk);
  os().Reserve(h, kReserved);
  EXPECT_EQ(os().Close(h), dos::kOk);
}

TEST_F(LinuxOsFiles, APrivateNewFileIsTheOwnersAlone) {
  Handle h = kNoHandle;
  ASSERT_EQ(os().Create(At("private"), NewFile::kPrivate, h), dos::kOk);
  EXPECT_EQ(os().Close(h), dos::kOk);
  ASSERT_EQ(os().Create(At("shared"), NewFile::kShared, h), dos::kOk);
  EXPECT_EQ(os().Close(h), dos::kOk);
  umask(077);
  ASSERT_EQ(os().Create(At("masked"), NewFile::kShared, h), dos::kOk);
  EXPECT_EQ(os().Close(h), dos::kOk);
  EXPECT_EQ(fs::status(At("private")).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(At("shared")).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(At("masked")).permissions(), fs::perms(0600));
}

TEST_F(LinuxOsFiles, FindOutputRefusesAFileTheUserMayNotWriteAndPassesOpenFiles) {
  Put("locked", "kept");
  ASSERT_EQ(chmod(At("locked").c_str(), 0444), 0);
  OutputPlace place;
  if (geteuid() != 0) {
    EXPECT_EQ(os().FindOutput(At("locked"), place), dos::kAccessDenied);
  } else {
    EXPECT_EQ(os().FindOutput(At("locked"), place), dos::kOk) << "root writes it as ever";
  }
  // A name for an open file that is not a regular one is written through: here a pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string through = "/proc/self/fd/" + std::to_string(fds[1]);
  ASSERT_EQ(os().FindOutput(through, place), dos::kOk);
  EXPECT_EQ(place.kind, OutputKind::kDevice);
  EXPECT_EQ(place.path, through);
  // One for an open regular file stands for the file itself.
  const int file = open(At("locked").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(chmod(At("locked").c_str(), 0644), 0);
  ASSERT_EQ(os().FindOutput("/proc/self/fd/" + std::to_string(file), place), dos::kOk);
  EXPECT_EQ(place.kind, OutputKind::kRegular);
  EXPECT_EQ(place.path, At("locked"));
  close(file);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(LinuxOsFiles, AnUnnamedTempFileTakesTheTargetsPlaceAndMode) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    UseTemps(unnamed);
    for (const int mode : {0600, 0640, 0755, 0444}) {
      Put("target", "old");
      ASSERT_EQ(chmod(At("target").c_str(), static_cast<mode_t>(mode)), 0);
      std::string temp = "unset";
      Handle h = kNoHandle;
      ASSERT_EQ(os().CreateTemp(At("target"), temp, h), dos::kOk);
      EXPECT_EQ(temp.empty(), unnamed);
      struct stat st;
      ASSERT_EQ(fstat(h, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "nobody else may read a partial result";
      EXPECT_EQ(st.st_nlink, unnamed ? 0u : 1u);
      std::uint32_t put = 0;
      ASSERT_EQ(os().Write(h, "new", 3, put), dos::kOk);
      ASSERT_EQ(os().Replace(h, temp, At("target")), dos::kOk);
      EXPECT_EQ(fcntl(h, F_GETFD), -1) << "closed";
      EXPECT_EQ(Get("target"), "new");
      EXPECT_EQ(fs::status(At("target")).permissions(), fs::perms(mode)) << mode;
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"target"});
    }
  }
}

TEST_F(LinuxOsFiles, ReplaceKeepsOwnerAndGroupWherePermitted) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  for (const bool unnamed : {true, false}) {
    UseTemps(unnamed);
    Put("owned", "old");
    ASSERT_EQ(chown(At("owned").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(At("owned").c_str(), 0640), 0);
    ASSERT_EQ(ReplaceByEmptyTemp("owned"), dos::kOk);
    struct stat st;
    ASSERT_EQ(stat(At("owned").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST_F(LinuxOsFiles, AFailedReplaceLeavesOnlyTheNamedTempFileForTheCaller) {
  ASSERT_EQ(mkdir(At("dir").c_str(), 0777), 0);
  Put("dir/inner", "x");  // a non-empty directory cannot be replaced by a file
  for (const bool unnamed : {true, false}) {
    UseTemps(unnamed);
    std::string temp;
    Handle h = kNoHandle;
    ASSERT_EQ(os().CreateTemp(At("dir"), temp, h), dos::kOk);
    EXPECT_NE(os().Replace(h, temp, At("dir")), dos::kOk);
    EXPECT_EQ(fcntl(h, F_GETFD), -1) << "closed";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().string());
    std::vector<std::string> expected{At("dir")};
    if (!unnamed) expected.push_back(temp);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    if (!unnamed) {
      EXPECT_EQ(os().Remove(temp), dos::kOk);
    }
  }
}

TEST_F(LinuxOsFiles, DiscardRemovesOnlyTheVeryFileThatWasCreated) {
  // Another file took the name meanwhile: it stays.
  Handle h = kNoHandle;
  ASSERT_EQ(os().Create(At("moved"), NewFile::kShared, h), dos::kOk);
  Put("other", "someone else's");
  ASSERT_EQ(rename(At("other").c_str(), At("moved").c_str()), 0);
  os().Discard(h, At("moved"));
  EXPECT_EQ(Get("moved"), "someone else's");
  EXPECT_EQ(fcntl(h, F_GETFD), -1) << "closed";

  // A device is never removed (one of our own, so that a fault cannot touch the system's).
  if (geteuid() == 0 && mknod(At("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    ASSERT_EQ(os().OpenDevice(At("null"), h), dos::kOk);
    os().Discard(h, At("null"));
    EXPECT_TRUE(fs::is_character_file(At("null")));
  }
}

// The access list and the other extended attributes go with the file's place: the result
// grants exactly what the file did, and where a list cannot be carried over, no more.
TEST_F(LinuxOsFiles, ReplaceCarriesTheAccessListAndExtendedAttributesOver) {
  Put("probe", "x");
  if (setxattr(At("probe").c_str(), "user.qsh", "1", 1, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no extended attributes";
  }
  // user::rw-, user:65534:rw-, group::---, mask::rw-, other::--- (the system's own layout
  // of a POSIX access list: a version word, then tag, permissions and id per entry).
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, 0xFFFFFFFFu},
                           {0x02, 6, 65534},
                           {0x04, 0, 0xFFFFFFFFu},
                           {0x10, 6, 0xFFFFFFFFu},
                           {0x20, 0, 0xFFFFFFFFu}};
  std::string acl(4, '\0');
  acl[0] = 2;  // version 2, little-endian
  for (const Entry& e : entries) acl.append(reinterpret_cast<const char*>(&e), sizeof e);
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    UseTemps(unnamed);
    Put("secret", "old");
    ASSERT_EQ(chmod(At("secret").c_str(), 0600), 0);
    ASSERT_EQ(setxattr(At("secret").c_str(), "user.note", "kept", 4, 0), 0);
    const bool has_acl =
        setxattr(At("secret").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    struct stat before;
    ASSERT_EQ(stat(At("secret").c_str(), &before), 0);
    ASSERT_EQ(ReplaceByEmptyTemp("secret"), dos::kOk);
    struct stat after;
    ASSERT_EQ(stat(At("secret").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, before.st_mode & 0777);
    char value[16] = {};
    EXPECT_EQ(getxattr(At("secret").c_str(), "user.note", value, sizeof value), 4);
    EXPECT_EQ(std::string(value, 4), "kept");
    if (has_acl) {
      std::string copied(acl.size() + 16, '\0');
      const ssize_t n =
          getxattr(At("secret").c_str(), "system.posix_acl_access", copied.data(), copied.size());
      ASSERT_GT(n, 0);
      copied.resize(static_cast<std::size_t>(n));
      EXPECT_EQ(copied, acl);
      // The mode shows the mask (0660), yet the group itself may read nothing.
      EXPECT_EQ(after.st_mode & 0777, 0660u);
    }
  }
  // In a directory with a default list, the temporary file inherits one; a file without a
  // list of its own must not come back with it.
  ASSERT_EQ(mkdir(At("shared").c_str(), 0755), 0);
  std::string default_acl = acl;
  if (setxattr(At("shared").c_str(), "system.posix_acl_default", default_acl.data(),
               default_acl.size(), 0) != 0) {
    return;  // no access lists here
  }
  Put("shared/plain", "old");
  removexattr(At("shared/plain").c_str(), "system.posix_acl_access");
  ASSERT_EQ(chmod(At("shared/plain").c_str(), 0644), 0);
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed, default list" : "named, default list");
    UseTemps(unnamed);
    ASSERT_EQ(ReplaceByEmptyTemp("shared/plain"), dos::kOk);
    EXPECT_LT(getxattr(At("shared/plain").c_str(), "system.posix_acl_access", nullptr, 0), 0)
        << "the user in the directory's default list would read it";
    EXPECT_EQ(fs::status(At("shared/plain")).permissions(), fs::perms(0644));
  }
}

TEST_F(LinuxOsFiles, SameFileFollowsLinksAndSeesANameTakenOver) {
  Put("a", "same bytes");
  Put("b", "same bytes");
  ASSERT_EQ(symlink("a", At("soft").c_str()), 0);
  ASSERT_EQ(link(At("a").c_str(), At("hard").c_str()), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(os().OpenRead(At("a"), h), dos::kOk);
  EXPECT_TRUE(os().SameFile(h, At("soft")));
  // Once another file takes the name, the name no longer leads to the open file.
  ASSERT_EQ(rename(At("b").c_str(), At("a").c_str()), 0);
  EXPECT_FALSE(os().SameFile(h, At("a")));
  EXPECT_TRUE(os().SameFile(h, At("hard")));
  os().Close(h);
}

TEST_F(LinuxOsFiles, SameFileSeesRelativeNames) {
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  Put("a", "x");
  Handle h = kNoHandle;
  ASSERT_EQ(os().OpenRead("a", h), dos::kOk);
  const bool plain = os().SameFile(h, "a");
  const bool dotted = os().SameFile(h, "./a");
  fs::current_path(saved);
  EXPECT_TRUE(plain);
  EXPECT_TRUE(dotted);
  os().Close(h);
}

TEST_F(LinuxOsFiles, CreateTempMakesAFreshHiddenFileNextToItsTarget) {
  UseTemps(false);  // as on a file system without unnamed files
  ASSERT_EQ(mkdir(At("sub").c_str(), 0777), 0);
  Put("sub/out.txt", "old");
  std::string first;
  std::string second;
  Handle h1 = kNoHandle;
  Handle h2 = kNoHandle;
  ASSERT_EQ(os().CreateTemp(At("sub/out.txt"), first, h1), dos::kOk);
  ASSERT_EQ(os().CreateTemp(At("sub/out.txt"), second, h2), dos::kOk);
  const std::string prefix = At("sub/.out.txt.qsh-");
  EXPECT_EQ(first.substr(0, prefix.size()), prefix);
  EXPECT_EQ(first.size(), prefix.size() + 6);
  EXPECT_NE(first, second);
  EXPECT_TRUE(fcntl(h1, F_GETFD) & FD_CLOEXEC);
  struct stat st;
  ASSERT_EQ(fstat(h1, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // nobody else may read a partial result

  std::uint32_t put = 0;
  ASSERT_EQ(os().Write(h1, "new", 3, put), dos::kOk);
  EXPECT_EQ(os().Replace(h1, first, At("sub/out.txt")), dos::kOk);
  EXPECT_EQ(os().Close(h2), dos::kOk);
  EXPECT_EQ(Get("sub/out.txt"), "new");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(os().Remove(second), dos::kOk);
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(LinuxOsFiles, CreateTempCopesWithLongAndMissingPlaces) {
  UseTemps(false);
  const std::string longest(255, 'L');  // a name component cannot be longer
  Put(longest, "x");
  std::string temp;
  Handle h = kNoHandle;
  ASSERT_EQ(os().CreateTemp(At(longest), temp, h), dos::kOk);
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir_));
  EXPECT_TRUE(fs::exists(temp));
  os().Close(h);

  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  const IoCode here = os().CreateTemp("plain", temp, h);
  fs::current_path(saved);
  ASSERT_EQ(here, dos::kOk);
  EXPECT_EQ(temp.substr(0, 11), ".plain.qsh-");
  os().Close(h);

  h = 12345;
  EXPECT_EQ(os().CreateTemp(At("nodir/out"), temp, h), dos::kPathNotFound);
  EXPECT_EQ(h, kNoHandle);
  UseTemps(true);
  EXPECT_EQ(os().CreateTemp(At("nodir/out"), temp, h), dos::kPathNotFound);
  EXPECT_EQ(h, kNoHandle);

  // An unnamed file gets its name through the longest target name too.
  ASSERT_EQ(os().CreateTemp(At(longest), temp, h), dos::kOk);
  EXPECT_EQ(temp, "");
  ASSERT_EQ(os().Replace(h, temp, At(longest)), dos::kOk);
  EXPECT_EQ(Get(longest), "");
}

TEST_F(LinuxOsFiles, FullPathJoinsRelativeNamesToTheCurrentDirectory) {
  ASSERT_EQ(mkdir(At("sub").c_str(), 0777), 0);
  // A link into a deeper directory of the test's own: followed, "../link/.." would be far.
  ASSERT_EQ(mkdir(At("far").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(At("far/deep").c_str(), 0777), 0);
  ASSERT_EQ(symlink(At("far/deep").c_str(), At("link").c_str()), 0);
  const fs::path saved = fs::current_path();
  fs::current_path(At("sub"));
  const std::string cwd = fs::current_path().string();
  const std::string parent = fs::current_path().parent_path().string();
  const std::string plain = os().FullPath("report.txt");
  const std::string up = os().FullPath("../x/./y//z.txt");
  const std::string here = os().FullPath("");
  const std::string through_link = os().FullPath("../link/../a");
  fs::current_path(saved);
  EXPECT_EQ(plain, cwd + "/report.txt");
  EXPECT_EQ(up, parent + "/x/y/z.txt");
  EXPECT_EQ(here, cwd);
  EXPECT_EQ(through_link, parent + "/a");  // lexical: the link is not followed
  EXPECT_EQ(os().FullPath("/a/../b//c/."), "/b/c");
}

}  // namespace
}  // namespace qsh::platform
