// Replacing a file where the system makes it hard: a directory whose names cannot be removed
// or renamed, another user's file under root, a FUSE mirror without unnamed files killed
// during the long flush, a file system shut down the moment the result takes its name.
// Whatever happens, no plain text is left readable by anyone the old
// file did not admit, the owner keeps their file, and the exit code tells which file stands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tool_runner.h"
#include "support/reports.h"

namespace qsh::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "Long_Phrase_Here";
constexpr const char* kTools[] = {"QSH-386", "QSH-86"};

// The words of env that load the fault shim into a tool.
std::vector<std::string> ShimWords() {
  std::vector<std::string> words = {std::string("LD_PRELOAD=") + QSH_FAULT_SHIM};
#ifdef QSH_SANITIZED
  // The shim comes before the sanitizer's run time in the library list, by design.
  words.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
  return words;
}

// Sets or clears a file attribute mark (FS_APPEND_FL, FS_IMMUTABLE_FL); false where the file
// system keeps none.
bool Mark(const std::string& path, int flag, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | flag : flags & ~flag;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// A mark that comes off again whatever the test does, so that the directory can go.
class Marked {
 public:
  Marked(std::string path, int flag) : path_(std::move(path)), flag_(flag) {
    on_ = Mark(path_, flag_, true);
  }
  ~Marked() {
    if (on_) Mark(path_, flag_, false);
  }
  bool on() const { return on_; }

 private:
  std::string path_;
  int flag_;
  bool on_ = false;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// The hidden temporary files beside the names in dir.
std::vector<std::string> TempFiles(const std::string& dir) {
  std::vector<std::string> temps;
  for (const std::string& name : Listing(dir)) {
    if (name.find(".qsh-") != std::string::npos) temps.push_back(name);
  }
  return temps;
}

// Append-only and immutable directories (chattr +a, +i), and an append-only file: the rename
// and the removal would both fail there, so the run is refused before any plain text exists.
TEST(ReplaceCases, AnUnchangeableDirectoryOrFileIsRefusedBeforeAnyPlainText) {
  const std::string plain = Pattern(50000, 41);
  struct Case {
    const char* what;
    int flag;
    bool on_dir;
  } const cases[] = {{"append-only directory", FS_APPEND_FL, true},
                     {"immutable directory", FS_IMMUTABLE_FL, true},
                     {"append-only file", FS_APPEND_FL, false}};
  for (const Case& c : cases) {
    for (const char* tool : kTools) {
      for (const bool named : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", " + tool + (named ? ", named temporary file" : ""));
        TempDir dir;
        const std::string d = dir / "d";
        fs::create_directory(d);
        WriteFile(d + "/p", plain);
        ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", kKey, "d/p", "d/f.QSX"}, dir.path()).exit_code,
                  0);
        chmod((d + "/f.QSX").c_str(), 0644);
        const std::string cipher = ReadFile(d + "/f.QSX");
        const Marked mark(c.on_dir ? d : d + "/f.QSX", c.flag);
        if (!mark.on()) GTEST_SKIP() << "this file system keeps no " << c.what << " mark";
        std::vector<std::string> args = {ToolPath(tool), "D", kKey, "d/f.QSX", "d/f.QSX"};
        if (named) args.insert(args.begin(), "QSH_FAULT_NO_TMPFILE=1");
        const std::vector<std::string> shim = ShimWords();
        args.insert(args.begin(), shim.begin(), shim.end());
        const Result r = Exec("env", args, dir.path());
        EXPECT_EQ(r.exit_code, 5) << r.out;
        EXPECT_TRUE(r.out.ends_with("\r\nPlease correct the problem and try again...\r\n" +
                                    testing::HaltReport(5, "File access denied ")))
            << r.out;
        EXPECT_EQ(Listing(d), (std::vector<std::string>{"f.QSX", "p"}));
        EXPECT_TRUE(ReadFile(d + "/f.QSX") == cipher);
        // A new name can still be made there: only replacing is refused.
        if (c.on_dir && c.flag == FS_APPEND_FL) {
          EXPECT_EQ(Exec(ToolPath(tool), {"D", kKey, "d/f.QSX", "d/new"}, dir.path()).exit_code, 0);
          EXPECT_TRUE(ReadFile(d + "/new") == plain);
        }
      }
    }
  }
}

// Root replacing another user's file keeps its owner, group and modes; where the owner
// could not be given back, the run is refused before a byte is written.
TEST(ReplaceCases, AnotherUsersFileKeepsItsOwnerOrIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file of another user";
  const std::string plain = Pattern(70000, 43);
  for (const char* tool : kTools) {
    for (const bool named : {false, true}) {
      // No fault; the owner refused on the empty file; refused when the result takes it on.
      for (const std::string fault : {"", "fchown:1:EPERM", "fchown:3:EPERM"}) {
        SCOPED_TRACE(std::string(tool) + (named ? " named" : " unnamed") + " " + fault);
        TempDir dir;
        const std::string f = dir / "f";
        WriteFile(f, plain);
        ASSERT_EQ(chown(f.c_str(), 1234, 1234), 0);
        ASSERT_EQ(chmod(f.c_str(), 0640), 0);
        std::vector<std::string> args = ShimWords();
        if (named) args.push_back("QSH_FAULT_NO_TMPFILE=1");
        if (!fault.empty()) args.push_back("QSH_FAULTS=" + fault);
        for (const std::string& word : {ToolPath(tool), std::string("E"), std::string(kKey),
                                        std::string("f"), std::string("f")}) {
          args.push_back(word);
        }
        const Result r = Exec("env", args, dir.path());
        const struct stat st = StatOf(f);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1234u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"f"});
        if (fault.empty()) {
          EXPECT_EQ(r.exit_code, 0) << r.out;
          EXPECT_TRUE(IsCipherOf(ReadFile(f), plain));
        } else {
          EXPECT_EQ(r.exit_code, 5) << r.out;
          EXPECT_TRUE(ReadFile(f) == plain);
        }
      }
    }
  }
}

// A result of some size goes to the disk while it is written (its write-back started step by
// step, and flushed beside the run), and the disk's failure on the way is met there, before
// the flush. It must end the run exactly as the flush failing with it
// would: the same console, the same code, the old file as it was and nothing beside it. A file
// system that cannot start the write-back early only loses the head start.
TEST(ReplaceCases, AWriteBackFailureEndsTheRunAsTheFlushFailingWouldEndIt) {
  // Beyond the write-back's first step and beyond the part that it lets wait in memory.
  const std::string plain = Pattern(18u << 20, 61);
  const std::string old_bytes = Pattern(5000, 62);
  TempDir counted;
  for (const char* tool : kTools) {
    for (const bool decipher : {false, true}) {
      for (const bool named : {false, true}) {
        TempDir dir;
        WriteFile(dir / "f.txt", plain);
        if (decipher) {
          ASSERT_EQ(Exec(ToolPath(tool), {"E", kKey, "f.txt", "f.QSX"}, dir.path()).exit_code, 0);
          fs::remove(dir / "f.txt");
        }
        const std::string input = decipher ? "f.QSX" : "f.txt";
        const std::string target = decipher ? "other.txt" : "other.QSX";
        const auto run = [&](const std::string& fault) {
          WriteFile(dir / target, old_bytes);
          std::vector<std::string> args = ShimWords();
          if (named) args.push_back("QSH_FAULT_NO_TMPFILE=1");
          args.push_back("QSH_FAULT_COUNT=" + counted / "counts");
          if (!fault.empty()) args.push_back("QSH_FAULTS=" + fault);
          for (const std::string& word : {ToolPath(tool), std::string(decipher ? "D" : "E"),
                                          std::string(kKey), input, target}) {
            args.push_back(word);
          }
          return Exec("env", args, dir.path());
        };
        const auto result_stands = [&] {
          const std::string now = ReadFile(dir / target);
          return decipher ? now == plain : IsCipherOf(now, plain);
        };
        SCOPED_TRACE(std::string(tool) + (decipher ? " D" : " E") +
                     (named ? " named temporary file" : " unnamed temporary file"));
        ASSERT_EQ(run("").exit_code, 0);
        ASSERT_TRUE(result_stands());
        long calls = 0;
        long flushes = 0;
        {
          std::istringstream in(ReadFile(counted / "counts"));
          std::string call;
          for (long n; in >> call >> n;) {
            if (call == "sync_file_range") calls = n;
            if (call == "fdatasync") flushes = n;
          }
        }
        // The first starts the write-back of a step, the last waits for an older one.
        ASSERT_GT(calls, 2);
        ASSERT_GT(flushes, 0);
        const std::vector<std::string> listing = Listing(dir.path());
        for (const std::string error : {"EIO", "ENOSPC"}) {
          const Result flush = run("fsync:1:" + error);
          ASSERT_NE(flush.exit_code, 0);
          for (const long nth : {1L, calls}) {
            SCOPED_TRACE("sync_file_range " + std::to_string(nth) + " of " + std::to_string(calls) +
                         " fails with " + error);
            const Result r = run("sync_file_range:" + std::to_string(nth) + ":" + error);
            EXPECT_EQ(r.exit_code, flush.exit_code);
            EXPECT_EQ(AfterStart(r.out), AfterStart(flush.out));
            EXPECT_TRUE(ReadFile(dir / target) == old_bytes);
            EXPECT_EQ(Listing(dir.path()), listing);
          }
          SCOPED_TRACE("the first flush beside the run fails with " + error);
          const Result r = run("fdatasync:1:" + error);
          EXPECT_EQ(r.exit_code, flush.exit_code);
          EXPECT_EQ(AfterStart(r.out), AfterStart(flush.out));
          EXPECT_TRUE(ReadFile(dir / target) == old_bytes);
          EXPECT_EQ(Listing(dir.path()), listing);
        }
        for (const std::string error : {"EINVAL", "ENOMEM"}) {
          SCOPED_TRACE("sync_file_range fails with " + error);
          const Result r = run("sync_file_range:1:" + error);
          EXPECT_EQ(r.exit_code, 0) << r.out;
          EXPECT_TRUE(result_stands());
          EXPECT_EQ(Listing(dir.path()), listing);
        }
      }
    }
  }
}

// A FUSE mirror (bindfs) has no unnamed files: the result is written under a hidden name. A
// kill during its flush, the longest step, leaves that file private, whatever the target's
// mode: the target's access comes onto it only after the flush.
TEST(ReplaceCases, AKillDuringTheFlushOnAFuseMirrorLeavesOnlyAPrivateFile) {
  if (access("/usr/bin/bindfs", X_OK) != 0) GTEST_SKIP() << "bindfs is not installed";
  const std::string plain = Pattern(200000, 47);
  TempDir dir;
  const std::string src = dir / "src";
  const std::string mnt = dir / "mnt";
  fs::create_directory(src);
  fs::create_directory(mnt);
  if (Exec("/usr/bin/bindfs", {src, mnt}, dir.path()).exit_code != 0) {
    GTEST_SKIP() << "bindfs cannot mount here (no FUSE device, or no permission)";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { Exec("umount", {at}, "/"); }
  } const unmount{mnt};
  for (const char* tool : kTools) {
    for (const std::string mode : {"E", "D"}) {
      SCOPED_TRACE(std::string(tool) + " " + mode + " in place");
      WriteFile(mnt + "/X.QSX", plain);
      if (mode == "D") {
        ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", kKey, "X.QSX"}, mnt).exit_code, 0);
      }
      ASSERT_EQ(chmod((mnt + "/X.QSX").c_str(), 0644), 0);
      const std::string before = ReadFile(mnt + "/X.QSX");
      const std::string paused = dir / "paused";
      std::error_code ignored;
      fs::remove(paused, ignored);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(mnt.c_str()) != 0) _exit(127);
        std::vector<std::string> words = ShimWords();
        for (const std::string& word :
             {std::string("QSH_FAULTS=fsync:1:PAUSE"), "QSH_FAULT_PAUSED=" + paused, ToolPath(tool),
              mode, std::string(kKey), std::string("X.QSX"), std::string("X.QSX")}) {
          words.push_back(word);
        }
        std::vector<char*> argv = {const_cast<char*>("env")};
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv("/usr/bin/env", argv.data());
        _exit(127);
      }
      for (int i = 0; i < 3000 && !Exists(paused); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const bool reached = Exists(paused);
      // In the flush: the whole result is written under its hidden name, private.
      const std::vector<std::string> during = TempFiles(mnt);
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(reached) << "the run never reached its flush";
      ASSERT_EQ(during.size(), 1u);
      const struct stat st = StatOf(mnt + "/" + during[0]);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_size, mode == "E" ? CipherSize(static_cast<std::int64_t>(plain.size()))
                                        : static_cast<std::int64_t>(plain.size()));
      // The old file stands, with its own mode.
      EXPECT_TRUE(ReadFile(mnt + "/X.QSX") == before);
      EXPECT_EQ(StatOf(mnt + "/X.QSX").st_mode & 07777, 0644u);
      for (const std::string& name : TempFiles(mnt)) fs::remove(mnt + "/" + name);
    }
  }
}

// The file system (ext4 on a loop device) shut down without flushing its log the moment the
// result is renamed over the input: the rename never reaches the disk, the directory's flush
// fails, and the run says so with 253; mounted again, the name holds the old file.
TEST(ReplaceCases, AShutDownRightAfterTheRenameIsNoSuccess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system";
  TempDir dir;
  const std::string image = dir / "fs.img";
  const std::string mnt = dir / "mnt";
  fs::create_directory(mnt);
  if (Exec("truncate", {"-s", "64M", image}, dir.path()).exit_code != 0 ||
      Exec("mkfs.ext4", {"-q", image}, dir.path()).exit_code != 0 ||
      Exec("mount", {"-o", "loop", image, mnt}, dir.path()).exit_code != 0) {
    GTEST_SKIP() << "no ext4 on a loop device here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { Exec("umount", {at}, "/"); }
  } unmount{mnt};
  constexpr unsigned kShutdown = 0x8004587D;  // EXT4_IOC_SHUTDOWN
  constexpr std::uint32_t kNoLogFlush = 2;    // EXT4_GOING_FLAGS_NOLOGFLUSH
  const std::string plain = Pattern(1u << 20, 59);
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    // The shutdown races the tool's own flush of the directory; a flush that wins makes the
    // run a success, and then the result must be on the disk.
    bool unconfirmed = false;
    for (int attempt = 0; attempt < 5 && !unconfirmed; ++attempt) {
      WriteFile(mnt + "/f", plain);
      sync();
      bool shut = false;
      const WatchedRun r = RunWatchingRenames(ToolPath(tool), {"E", kKey, "f", "f"}, mnt, [&](int) {
        const int root = open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::uint32_t how = kNoLogFlush;
        shut = ioctl(root, kShutdown, &how) == 0;
        close(root);
      });
      const bool seen = r.renamed;
      const int status = r.status;
      const std::string& text = r.out;
      ASSERT_TRUE(seen) << "no rename seen";
      if (!shut) GTEST_SKIP() << "this kernel cannot shut an ext4 file system down";
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(Exec("umount", {mnt}, "/").exit_code, 0);
      ASSERT_EQ(Exec("mount", {"-o", "loop", image, mnt}, dir.path()).exit_code, 0);
      const std::string now = ReadFile(mnt + "/f");
      if (WEXITSTATUS(status) == 0) {
        EXPECT_TRUE(IsCipherOf(now, plain)) << "exit 0, yet the result is not on the disk";
        continue;
      }
      EXPECT_EQ(WEXITSTATUS(status), 253) << text;
      EXPECT_TRUE(text.ends_with("\r\nFile f is in place, but the disk did not confirm it!\r\n" +
                                 testing::HaltReport(253, "Not defined!")))
          << text;
      EXPECT_TRUE(now == plain || IsCipherOf(now, plain));
      unconfirmed = true;
    }
    EXPECT_TRUE(unconfirmed) << "the tool's flush won every race with the shutdown";
  }
}

}  // namespace
}  // namespace qsh::e2e
