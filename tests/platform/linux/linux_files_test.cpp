// LinuxOs file services on real files in a fresh temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_codes.h"
#include "platform/linux/linux_os.h"

namespace qsh::platform {
namespace {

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
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
      if (entry.is_directory(ec)) fs::permissions(entry.path(), fs::perms::owner_all, ec);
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

  std::string dir_;
  mode_t old_umask_ = 0;
  LinuxOs os_;
};

TEST_F(LinuxOsFiles, OpenReadRefusesAnythingButAnExistingRegularFile) {
  Put("file", "data");
  ASSERT_EQ(mkdir(At("dir").c_str(), 0777), 0);
  const std::pair<std::string, IoCode> cases[] = {
      {At("missing"), dos::kFileNotFound},
      {At("nodir/missing"), dos::kPathNotFound},
      {At("nodir/deeper/missing"), dos::kPathNotFound},
      {At("file/inside"), dos::kPathNotFound},
      {At("dir"), dos::kFileNotFound},
      {At("dir/"), dos::kFileNotFound},
      {"/dev/null", dos::kFileNotFound},
      {"", dos::kFileNotFound},
      {At(std::string("fi\0le", 5)), dos::kPathNotFound},  // never the shorter name "fi"
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    Handle h = 12345;
    EXPECT_EQ(os_.OpenRead(name, h), code);
    EXPECT_EQ(h, kNoHandle);
  }
}

TEST_F(LinuxOsFiles, OpenReadRefusesAFileWhoseZeroSizeDescribesNothing) {
  Handle h = 12345;
  // Size 0, yet text to read.
  EXPECT_EQ(os_.OpenRead("/proc/self/status", h), dos::kFileNotFound);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(os_.OpenRead("/proc/version", h), dos::kFileNotFound);
  // A file that is really empty is a fine input.
  Put("empty", "");
  ASSERT_EQ(os_.OpenRead(At("empty"), h), dos::kOk);
  std::uint32_t got = 1;
  char byte = 0;
  EXPECT_EQ(os_.Read(h, &byte, 1, got), dos::kOk);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(os_.Close(h), dos::kOk);
}

TEST_F(LinuxOsFiles, OpenReadGivesABlockingHandleThatReadsToTheEnd) {
  Put("in", "0123456789");
  Handle h = kNoHandle;
  ASSERT_EQ(os_.OpenRead(At("in"), h), dos::kOk);
  EXPECT_EQ(fcntl(h, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY);
  EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);

  std::int64_t size = 0;
  EXPECT_EQ(os_.Size(h, size), dos::kOk);
  EXPECT_EQ(size, 10);
  char buffer[16] = {};
  std::uint32_t got = 0;
  ASSERT_EQ(os_.Seek(h, 6), dos::kOk);
  EXPECT_EQ(os_.Read(h, buffer, 16, got), dos::kOk);
  EXPECT_EQ(std::string(buffer, got), "6789");
  EXPECT_EQ(os_.Read(h, buffer, 16, got), dos::kOk);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(os_.Seek(h, 1), dos::kOk);
  EXPECT_EQ(os_.Read(h, buffer, 3, got), dos::kOk);
  EXPECT_EQ(std::string(buffer, got), "123");

  std::uint32_t put = 0;
  EXPECT_EQ(os_.Write(h, "x", 1, put), dos::kInvalidHandle);  // opened for reading only
  EXPECT_EQ(os_.Close(h), dos::kOk);
  EXPECT_EQ(os_.Read(h, buffer, 1, got), dos::kInvalidHandle);
  EXPECT_EQ(os_.Size(h, size), dos::kInvalidHandle);
  EXPECT_EQ(os_.Close(h), dos::kInvalidHandle);
}

TEST_F(LinuxOsFiles, CreateReplacesAFileOrSaysWhyItCannot) {
  Put("old", "previous content");
  Put("file", "x");
  ASSERT_EQ(mkdir(At("dir").c_str(), 0777), 0);

  Handle h = kNoHandle;
  ASSERT_EQ(os_.Create(At("old"), NewFile::kShared, h), dos::kOk);
  std::uint32_t put = 0;
  EXPECT_EQ(os_.Write(h, "new", 3, put), dos::kOk);
  EXPECT_EQ(put, 3u);
  EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  EXPECT_EQ(Get("old"), "new");

  ASSERT_EQ(os_.Create(At("fresh"), NewFile::kShared, h), dos::kOk);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  struct stat st;
  ASSERT_EQ(stat(At("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 under the umask 022

  const std::pair<std::string, IoCode> cases[] = {
      {At("nodir/out"), dos::kPathNotFound},
      {At("file/out"), dos::kPathNotFound},
      {At("dir"), dos::kAccessDenied},
      {"", dos::kPathNotFound},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    h = 12345;
    EXPECT_EQ(os_.Create(name, NewFile::kShared, h), code);
    EXPECT_EQ(h, kNoHandle);
  }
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
  EXPECT_EQ(os_.OpenRead(fifo, h), dos::kFileNotFound);
  EXPECT_FALSE(no_writer.Finish());
  EXPECT_EQ(h, kNoHandle);

  h = 12345;
  FifoRescue no_reader(fifo, O_RDONLY);
  const IoCode code = os_.Create(fifo, NewFile::kShared, h);
  const bool waited = no_reader.Finish();
  EXPECT_FALSE(waited);
  if (!waited) {
    EXPECT_EQ(code, dos::kDriveNotReady);
  }
  if (code == dos::kOk) os_.Close(h);
}

TEST_F(LinuxOsFiles, CreateInAReadOnlyDirectoryIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  ASSERT_EQ(mkdir(At("locked").c_str(), 0555), 0);
  Handle h = kNoHandle;
  EXPECT_EQ(os_.Create(At("locked/out"), NewFile::kShared, h), dos::kAccessDenied);
  std::string temp;
  EXPECT_EQ(os_.CreateTemp(At("locked/out"), temp, h), dos::kAccessDenied);
}

TEST_F(LinuxOsFiles, AFullDeviceStoresNothingWithoutAnError) {
  Handle h = kNoHandle;
  ASSERT_EQ(os_.Create("/dev/full", NewFile::kShared, h), dos::kOk);
  std::uint32_t put = 99;
  EXPECT_EQ(os_.Write(h, "abc", 3, put), dos::kOk);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(os_.Close(h), dos::kOk);
}

TEST_F(LinuxOsFiles, AFileSizeLimitActsAsAFullDevice) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 4096) GTEST_SKIP();
  Handle h = kNoHandle;
  ASSERT_EQ(os_.Create(At("limited"), NewFile::kShared, h), dos::kOk);
  rlimit limit = saved;
  limit.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string data(6000, 'z');
  std::uint32_t first = 0;
  std::uint32_t second = 99;
  // Without SIGXFSZ ignored the process would end here.
  const IoCode first_code = os_.Write(h, data.data(), 6000, first);
  const IoCode second_code = os_.Write(h, data.data(), 6000, second);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(first_code, dos::kOk);
  EXPECT_EQ(first, 4096u);
  EXPECT_EQ(second_code, dos::kOk);
  EXPECT_EQ(second, 0u);
  os_.Close(h);
}

TEST_F(LinuxOsFiles, PipesFailAsWritesAndSeeks) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(os_.Seek(fds[0], 0), dos::kSeekError);
  EXPECT_EQ(os_.Truncate(fds[1]), dos::kSeekError);
  close(fds[0]);
  std::uint32_t put = 99;
  // The reader is gone: an error, and the process lives on.
  EXPECT_EQ(os_.Write(fds[1], "abc", 3, put), dos::kWriteError);
  EXPECT_EQ(put, 0u);
  close(fds[1]);
}

TEST_F(LinuxOsFiles, TruncateCutsAtTheCurrentPosition) {
  Handle h = kNoHandle;
  ASSERT_EQ(os_.Create(At("cut"), NewFile::kShared, h), dos::kOk);
  const std::string data(100, 'a');
  std::uint32_t put = 0;
  ASSERT_EQ(os_.Write(h, data.data(), 100, put), dos::kOk);
  ASSERT_EQ(os_.Seek(h, 40), dos::kOk);
  EXPECT_EQ(os_.Truncate(h), dos::kOk);
  std::int64_t size = 0;
  EXPECT_EQ(os_.Size(h, size), dos::kOk);
  EXPECT_EQ(size, 40);
  EXPECT_EQ(os_.Write(h, "bc", 2, put), dos::kOk);  // writing goes on from the cut
  EXPECT_EQ(os_.Seek(h, -1), dos::kInvalidFunction);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  EXPECT_EQ(Get("cut"), std::string(40, 'a') + "bc");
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
  ASSERT_EQ(os_.Create(At("named"), NewFile::kShared, h), dos::kOk);
  os_.Reserve(h, kReserved);
  EXPECT_LT(Allocated(At("named")), 1 << 20);
  EXPECT_EQ(os_.Close(h), dos::kOk);

  Put("out", "old");
  std::string temp = "unset";
  ASSERT_EQ(os_.CreateTemp(At("out"), temp, h), dos::kOk);
  ASSERT_EQ(temp, "");
  os_.Reserve(h, kReserved);
  struct stat st;
  ASSERT_EQ(fstat(h, &st), 0);
  if (st.st_blocks * 512 < kReserved) GTEST_SKIP() << "this file system reserves nothing";
  EXPECT_EQ(st.st_size, 0) << "the size stays what was written";
  ASSERT_EQ(os_.Write(h, data.data(), 4096, put), dos::kOk);
  // The space goes before the file gets a name.
  ASSERT_EQ(os_.Replace(h, temp, At("out")), dos::kOk);
  EXPECT_LT(Allocated(At("out")), 1 << 20);
  EXPECT_EQ(Get("out"), data);

  // A device takes no reservation and closes as ever.
  ASSERT_EQ(os_.Create("/dev/null", NewFile::kShared, h), dos::kOk);
  os_.Reserve(h, kReserved);
  EXPECT_EQ(os_.Close(h), dos::kOk);
}

TEST_F(LinuxOsFiles, APrivateNewFileIsTheOwnersAloneAnExistingOneKeepsItsMode) {
  Handle h = kNoHandle;
  ASSERT_EQ(os_.Create(At("private"), NewFile::kPrivate, h), dos::kOk);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  ASSERT_EQ(os_.Create(At("shared"), NewFile::kShared, h), dos::kOk);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  Put("existing", "old");
  ASSERT_EQ(chmod(At("existing").c_str(), 0664), 0);
  ASSERT_EQ(os_.Create(At("existing"), NewFile::kPrivate, h), dos::kOk);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  umask(077);
  ASSERT_EQ(os_.Create(At("masked"), NewFile::kShared, h), dos::kOk);
  EXPECT_EQ(os_.Close(h), dos::kOk);
  EXPECT_EQ(fs::status(At("private")).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(At("shared")).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(At("existing")).permissions(), fs::perms(0664));
  EXPECT_EQ(fs::status(At("masked")).permissions(), fs::perms(0600));
  EXPECT_EQ(Get("existing"), "");
}

TEST_F(LinuxOsFiles, AnUnnamedTempFileTakesTheTargetsPlaceAndMode) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    os_.unnamed_temp_files = unnamed;
    for (const int mode : {0600, 0640, 0755, 0444}) {
      Put("target", "old");
      ASSERT_EQ(chmod(At("target").c_str(), static_cast<mode_t>(mode)), 0);
      std::string temp = "unset";
      Handle h = kNoHandle;
      ASSERT_EQ(os_.CreateTemp(At("target"), temp, h), dos::kOk);
      EXPECT_EQ(temp.empty(), unnamed);
      struct stat st;
      ASSERT_EQ(fstat(h, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "nobody else may read a partial result";
      EXPECT_EQ(st.st_nlink, unnamed ? 0u : 1u);
      std::uint32_t put = 0;
      ASSERT_EQ(os_.Write(h, "new", 3, put), dos::kOk);
      ASSERT_EQ(os_.Replace(h, temp, At("target")), dos::kOk);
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
    os_.unnamed_temp_files = unnamed;
    Put("owned", "old");
    ASSERT_EQ(chown(At("owned").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(At("owned").c_str(), 0640), 0);
    std::string temp;
    Handle h = kNoHandle;
    ASSERT_EQ(os_.CreateTemp(At("owned"), temp, h), dos::kOk);
    ASSERT_EQ(os_.Replace(h, temp, At("owned")), dos::kOk);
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
    os_.unnamed_temp_files = unnamed;
    std::string temp;
    Handle h = kNoHandle;
    ASSERT_EQ(os_.CreateTemp(At("dir"), temp, h), dos::kOk);
    EXPECT_NE(os_.Replace(h, temp, At("dir")), dos::kOk);
    EXPECT_EQ(fcntl(h, F_GETFD), -1) << "closed";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().string());
    std::vector<std::string> expected{At("dir")};
    if (!unnamed) expected.push_back(temp);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    if (!unnamed) {
      EXPECT_EQ(os_.Remove(temp), dos::kOk);
    }
  }
}

TEST_F(LinuxOsFiles, DiscardRemovesOnlyTheVeryFileThatWasCreated) {
  std::uint32_t put = 0;
  Handle h = kNoHandle;
  ASSERT_EQ(os_.Create(At("made"), NewFile::kShared, h), dos::kOk);
  ASSERT_EQ(os_.Write(h, "partial", 7, put), dos::kOk);
  os_.Discard(h, At("made"));
  EXPECT_FALSE(fs::exists(At("made")));
  EXPECT_EQ(fcntl(h, F_GETFD), -1) << "closed";

  // Through a symbolic link: the link stays, the file it leads to keeps no byte.
  Put("target", "old");
  ASSERT_EQ(symlink("target", At("link").c_str()), 0);
  ASSERT_EQ(os_.Create(At("link"), NewFile::kShared, h), dos::kOk);
  ASSERT_EQ(os_.Write(h, "partial", 7, put), dos::kOk);
  os_.Discard(h, At("link"));
  EXPECT_TRUE(fs::is_symlink(At("link")));
  EXPECT_EQ(Get("target"), "");

  // Another file took the name meanwhile: it stays.
  ASSERT_EQ(os_.Create(At("moved"), NewFile::kShared, h), dos::kOk);
  Put("other", "someone else's");
  ASSERT_EQ(rename(At("other").c_str(), At("moved").c_str()), 0);
  os_.Discard(h, At("moved"));
  EXPECT_EQ(Get("moved"), "someone else's");

  // A device is never removed (one of our own, so that a fault cannot touch the system's).
  if (geteuid() == 0 && mknod(At("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    ASSERT_EQ(os_.Create(At("null"), NewFile::kShared, h), dos::kOk);
    os_.Discard(h, At("null"));
    EXPECT_TRUE(fs::is_character_file(At("null")));
  }
}

TEST_F(LinuxOsFiles, SameFileComparesTheFileNotTheName) {
  Put("a", "same bytes");
  Put("b", "same bytes");
  ASSERT_EQ(mkdir(At("sub").c_str(), 0777), 0);
  ASSERT_EQ(symlink("a", At("soft").c_str()), 0);
  ASSERT_EQ(link(At("a").c_str(), At("hard").c_str()), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(os_.OpenRead(At("a"), h), dos::kOk);
  EXPECT_TRUE(os_.SameFile(h, At("a")));
  EXPECT_TRUE(os_.SameFile(h, dir_ + "/./a"));
  EXPECT_TRUE(os_.SameFile(h, dir_ + "/sub/../a"));
  EXPECT_TRUE(os_.SameFile(h, At("soft")));
  EXPECT_TRUE(os_.SameFile(h, At("hard")));
  EXPECT_FALSE(os_.SameFile(h, At("b")));
  EXPECT_FALSE(os_.SameFile(h, At("missing")));
  EXPECT_FALSE(os_.SameFile(h, dir_));
  // Once another file takes the name, the name no longer leads to the open file.
  ASSERT_EQ(rename(At("b").c_str(), At("a").c_str()), 0);
  EXPECT_FALSE(os_.SameFile(h, At("a")));
  EXPECT_TRUE(os_.SameFile(h, At("hard")));
  os_.Close(h);
}

TEST_F(LinuxOsFiles, SameFileSeesRelativeNames) {
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  Put("a", "x");
  Handle h = kNoHandle;
  ASSERT_EQ(os_.OpenRead("a", h), dos::kOk);
  const bool plain = os_.SameFile(h, "a");
  const bool dotted = os_.SameFile(h, "./a");
  fs::current_path(saved);
  EXPECT_TRUE(plain);
  EXPECT_TRUE(dotted);
  os_.Close(h);
}

TEST_F(LinuxOsFiles, CreateTempMakesAFreshHiddenFileNextToItsTarget) {
  os_.unnamed_temp_files = false;  // as on a file system without unnamed files
  ASSERT_EQ(mkdir(At("sub").c_str(), 0777), 0);
  Put("sub/out.txt", "old");
  std::string first;
  std::string second;
  Handle h1 = kNoHandle;
  Handle h2 = kNoHandle;
  ASSERT_EQ(os_.CreateTemp(At("sub/out.txt"), first, h1), dos::kOk);
  ASSERT_EQ(os_.CreateTemp(At("sub/out.txt"), second, h2), dos::kOk);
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
  ASSERT_EQ(os_.Write(h1, "new", 3, put), dos::kOk);
  EXPECT_EQ(os_.Close(h1), dos::kOk);
  EXPECT_EQ(os_.Close(h2), dos::kOk);
  EXPECT_EQ(os_.Rename(first, At("sub/out.txt")), dos::kOk);
  EXPECT_EQ(Get("sub/out.txt"), "new");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(os_.Remove(second), dos::kOk);
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(LinuxOsFiles, CreateTempCopesWithLongAndMissingPlaces) {
  os_.unnamed_temp_files = false;
  const std::string longest(255, 'L');  // a name component cannot be longer
  Put(longest, "x");
  std::string temp;
  Handle h = kNoHandle;
  ASSERT_EQ(os_.CreateTemp(At(longest), temp, h), dos::kOk);
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir_));
  EXPECT_TRUE(fs::exists(temp));
  os_.Close(h);

  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  const IoCode here = os_.CreateTemp("plain", temp, h);
  fs::current_path(saved);
  ASSERT_EQ(here, dos::kOk);
  EXPECT_EQ(temp.substr(0, 11), ".plain.qsh-");
  os_.Close(h);

  h = 12345;
  EXPECT_EQ(os_.CreateTemp(At("nodir/out"), temp, h), dos::kPathNotFound);
  EXPECT_EQ(h, kNoHandle);
  os_.unnamed_temp_files = true;
  EXPECT_EQ(os_.CreateTemp(At("nodir/out"), temp, h), dos::kPathNotFound);
  EXPECT_EQ(h, kNoHandle);

  // An unnamed file gets its name through the longest target name too.
  ASSERT_EQ(os_.CreateTemp(At(longest), temp, h), dos::kOk);
  EXPECT_EQ(temp, "");
  ASSERT_EQ(os_.Replace(h, temp, At(longest)), dos::kOk);
  EXPECT_EQ(Get(longest), "");
}

TEST_F(LinuxOsFiles, RenameAndRemoveTellMissingFilesFromMissingPaths) {
  Put("a", "x");
  ASSERT_EQ(mkdir(At("dir").c_str(), 0777), 0);
  Put("dir/inner", "y");
  EXPECT_EQ(os_.Rename(At("missing"), At("b")), dos::kFileNotFound);
  EXPECT_EQ(os_.Rename(At("nodir/missing"), At("b")), dos::kPathNotFound);
  EXPECT_EQ(os_.Rename(At("a"), At("nodir/b")), dos::kPathNotFound);
  EXPECT_EQ(os_.Rename(At("a"), At("dir")), dos::kAccessDenied);
  EXPECT_EQ(os_.Remove(At("missing")), dos::kFileNotFound);
  EXPECT_EQ(os_.Remove(At("nodir/missing")), dos::kPathNotFound);
  EXPECT_EQ(os_.Remove(At("dir")), dos::kAccessDenied);
  EXPECT_EQ(os_.Rename(At("a"), At("b")), dos::kOk);
  EXPECT_EQ(Get("b"), "x");
  EXPECT_EQ(os_.Remove(At("b")), dos::kOk);
  EXPECT_FALSE(fs::exists(At("b")));
}

TEST_F(LinuxOsFiles, FullPathJoinsRelativeNamesToTheCurrentDirectory) {
  ASSERT_EQ(mkdir(At("sub").c_str(), 0777), 0);
  ASSERT_EQ(symlink("/usr/lib", At("link").c_str()), 0);
  const fs::path saved = fs::current_path();
  fs::current_path(At("sub"));
  const std::string cwd = fs::current_path().string();
  const std::string parent = fs::current_path().parent_path().string();
  const std::string plain = os_.FullPath("report.txt");
  const std::string up = os_.FullPath("../x/./y//z.txt");
  const std::string here = os_.FullPath("");
  const std::string through_link = os_.FullPath("../link/../a");
  fs::current_path(saved);
  EXPECT_EQ(plain, cwd + "/report.txt");
  EXPECT_EQ(up, parent + "/x/y/z.txt");
  EXPECT_EQ(here, cwd);
  EXPECT_EQ(through_link, parent + "/a");  // lexical: the link is not followed
  EXPECT_EQ(os_.FullPath("/a/../b//c/."), "/b/c");
  EXPECT_TRUE(os_.LongNames());
}

}  // namespace
}  // namespace qsh::platform
