// The Os contract: FakeOs and the system's own Os answer every case alike. The run time and
// the runs are tested on the fake, so a case where the fake and the system part ways is a
// fault that the in-process tests would never see.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles.h"
#include "platform/dos_codes.h"
#include "platform/runtime/split_name.h"
#include "support/fake_os.h"

#ifdef _WIN32
#include "platform/windows/windows_os.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/linux_os.h"
#endif

namespace qsh::platform {
namespace {

using app::kQsh386;
using app::kQsh86;

namespace fs = std::filesystem;

// One Os and a fresh, empty directory on it, with the means to set up a case without the Os.
class Place {
 public:
  virtual ~Place() = default;
  virtual Os& os() = 0;
  // A full name in the fresh directory.
  virtual std::string At(const std::string& name) const = 0;
  virtual void MakeDir(const std::string& name) = 0;
  virtual void PutFile(const std::string& name, const std::string& bytes) = 0;
  virtual std::optional<std::string> Bytes(const std::string& name) = 0;
  virtual void HardLink(const std::string& existing, const std::string& link) = 0;
  // A symbolic link named link that reads target; false where the system gives none.
  virtual bool SymLink(const std::string& target, const std::string& link) = 0;
  // A character device by name, which takes every byte written to it.
  virtual std::string Device() = 0;
  // A name on a device that stores nothing more, where there is one.
  virtual std::optional<std::string> FullDevice() = 0;
  // Marks the directory so that names can be made in it but none removed or renamed; false
  // where the system or its file system has no such mark.
  virtual bool MarkAppendOnly(const std::string& dir) = 0;
  // Gives the file to another user (uid 1234, group 1234) with mode 0640; false where this
  // process may not.
  virtual bool GiveAway(const std::string& name) = 0;
  // The file's owner and permission bits.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> OwnerAndMode(
      const std::string& name) = 0;
};

constexpr std::uint32_t kOtherUser = 1234;

class FakePlace final : public Place {
 public:
  FakePlace() {
    os_.AddDir("/tmp/contract");
    os_.AddDevice("/dev/null", false);
    os_.AddDevice("/dev/full", true);
  }
  Os& os() override { return os_; }
  std::string At(const std::string& name) const override { return "/tmp/contract/" + name; }
  void MakeDir(const std::string& name) override { os_.AddDir(At(name)); }
  void PutFile(const std::string& name, const std::string& bytes) override {
    os_.PutFile(At(name), bytes);
  }
  std::optional<std::string> Bytes(const std::string& name) override {
    return os_.FileBytes(At(name));
  }
  void HardLink(const std::string& existing, const std::string& link) override {
    os_.Link(At(existing), At(link));
  }
  bool SymLink(const std::string& target, const std::string& link) override {
    os_.Symlink(target, At(link));
    return true;
  }
  std::string Device() override { return "/dev/null"; }
  std::optional<std::string> FullDevice() override { return "/dev/full"; }
  bool MarkAppendOnly(const std::string& dir) override {
    os_.AddAppendOnlyDir(At(dir));
    return true;
  }
  // The fake's process is no privileged one: the case of a file it cannot give back.
  bool GiveAway(const std::string& name) override {
    os_.PutFile(At(name), *Bytes(name), 0640);
    os_.SetOwner(At(name), kOtherUser);
    return true;
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> OwnerAndMode(
      const std::string& name) override {
    if (!os_.FileOwner(name)) return std::nullopt;
    return std::pair{*os_.FileOwner(name), *os_.FileMode(name)};
  }

 private:
  testing::FakeOs os_;
};

#ifdef _WIN32
using SystemOs = WindowsOs;
constexpr const char* kSystemOsName = "WindowsOs";
constexpr const char* kSystemDevice = "NUL";
#else
using SystemOs = LinuxOs;
constexpr const char* kSystemOsName = "LinuxOs";
constexpr const char* kSystemDevice = "/dev/null";
#endif

class SystemPlace final : public Place {
 public:
  SystemPlace() {
    for (int i = 0;; ++i) {
      dir_ = fs::temp_directory_path() /
             ("qsh-contract-" + std::to_string(std::rand()) + "-" + std::to_string(i));
      if (fs::create_directory(dir_)) break;
    }
  }
  ~SystemPlace() override {
    std::error_code ignored;
#ifndef _WIN32
    for (const std::string& dir : marked_) SetAppendOnly(dir, false);
#endif
    fs::remove_all(dir_, ignored);
    if (!full_file_.empty()) fs::remove(full_file_, ignored);
  }
  Os& os() override {
    return os_;
  }
  std::string At(const std::string& name) const override {
    return (dir_ / fs::path(name).make_preferred()).string();
  }
  void MakeDir(const std::string& name) override {
    fs::create_directories(At(name));
  }
  void PutFile(const std::string& name, const std::string& bytes) override {
    std::ofstream(At(name), std::ios::binary) << bytes;
  }
  std::optional<std::string> Bytes(const std::string& name) override {
    std::ifstream in(At(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void HardLink(const std::string& existing, const std::string& link) override {
    fs::create_hard_link(At(existing), At(link));
  }
  bool SymLink(const std::string& target, const std::string& link) override {
    std::error_code failed;
    fs::create_symlink(fs::path(target).make_preferred(), At(link), failed);
    return !failed;
  }
  std::string Device() override {
    return kSystemDevice;
  }
  std::optional<std::string> FullDevice() override {
#ifdef _WIN32
    // Windows has no full device; the test run may map a small full drive (QSH_FULL_DRIVE).
    if (const char* drive = std::getenv("QSH_FULL_DRIVE"); drive && *drive) {
      full_file_ = std::string(drive) + "\\full.bin";
      return full_file_;
    }
    return std::nullopt;
#else
    return "/dev/full";
#endif
  }
#ifdef _WIN32
  bool MarkAppendOnly(const std::string&) override {
    return false;
  }
  bool GiveAway(const std::string&) override {
    return false;
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> OwnerAndMode(const std::string&) override {
    return std::nullopt;
  }
#else
  bool MarkAppendOnly(const std::string& dir) override {
    if (!SetAppendOnly(At(dir), true)) return false;
    marked_.push_back(At(dir));
    return true;
  }
  bool GiveAway(const std::string& name) override {
    return ::geteuid() == 0 && ::chown(At(name).c_str(), kOtherUser, kOtherUser) == 0 &&
           ::chmod(At(name).c_str(), 0640) == 0;
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> OwnerAndMode(
      const std::string& name) override {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(st.st_uid),
                     static_cast<std::uint32_t>(st.st_mode & 07777)};
  }
  static bool SetAppendOnly(const std::string& dir, bool on) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
#endif

 private:
#ifndef _WIN32
  std::vector<std::string> marked_;
#endif
  fs::path dir_;
  std::string full_file_;
  SystemOs os_;
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Place>()> make;
};

void PrintTo(const Kind& kind, std::ostream* out) {
  *out << kind.name;
}

class OsContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { place_ = GetParam().make(); }
  Os& os() { return place_->os(); }
  std::string At(const std::string& name) const { return place_->At(name); }

  std::string ReadAll(Handle h) {
    std::string out;
    char buffer[64];
    std::uint32_t got = 0;
    do {
      EXPECT_EQ(os().Read(h, buffer, sizeof buffer, got), dos::kOk);
      out.append(buffer, got);
    } while (got == sizeof buffer);
    return out;
  }

  std::unique_ptr<Place> place_;
};

TEST_P(OsContract, OpenReadTakesRegularFilesOnly) {
  place_->PutFile("file", "data");
  place_->MakeDir("dir");
  const std::pair<std::string, IoCode> cases[] = {
      {At("missing"), dos::kFileNotFound},
      {At("nodir/missing"), dos::kPathNotFound},
      {At("nodir/deeper/missing"), dos::kPathNotFound},
      {At("file/inside"), dos::kPathNotFound},
      {At("dir"), dos::kFileNotFound},
      {At("dir/"), dos::kFileNotFound},
      {place_->Device(), dos::kFileNotFound},
      {"", dos::kFileNotFound},
      {At(std::string("fi\0le", 5)), dos::kPathNotFound},  // never the shorter name "fi"
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    Handle h = 12345;
    EXPECT_EQ(os().OpenRead(name, h), code);
    EXPECT_EQ(h, kNoHandle);
  }
  Handle h = kNoHandle;
  ASSERT_EQ(os().OpenRead(At("file"), h), dos::kOk);
  EXPECT_EQ(ReadAll(h), "data");
  EXPECT_EQ(os().Close(h), dos::kOk);
}

TEST_P(OsContract, CreateMakesOnlyANewFileOrSaysWhyItCannot) {
  place_->PutFile("old", "previous content");
  place_->PutFile("file", "x");
  place_->MakeDir("dir");
  const std::pair<std::string, IoCode> cases[] = {
      {At("nodir/out"), dos::kPathNotFound},
      {At("file/out"), dos::kPathNotFound},
      {At("dir"), dos::kFileExists},
      {At("old"), dos::kFileExists},  // never emptied
      {"", dos::kPathNotFound},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    Handle h = 12345;
    EXPECT_EQ(os().Create(name, NewFile::kShared, h), code);
    EXPECT_EQ(h, kNoHandle);
  }
  EXPECT_EQ(place_->Bytes("old"), "previous content");
  Handle h = kNoHandle;
  ASSERT_EQ(os().Create(At("new"), NewFile::kShared, h), dos::kOk);
  std::uint32_t put = 0;
  EXPECT_EQ(os().Write(h, "new", 3, put), dos::kOk);
  EXPECT_EQ(put, 3u);
  EXPECT_EQ(os().Close(h), dos::kOk);
  EXPECT_EQ(place_->Bytes("new"), "new");
}

TEST_P(OsContract, OpenWriteWritesThroughADeviceAndNothingElse) {
  place_->PutFile("file", "kept");
  place_->MakeDir("dir");
  Handle h = kNoHandle;
  // A device takes what is written and keeps nothing.
  ASSERT_EQ(os().OpenDevice(place_->Device(), h), dos::kOk);
  std::uint32_t put = 0;
  EXPECT_EQ(os().Write(h, "abc", 3, put), dos::kOk);
  EXPECT_EQ(put, 3u);
  EXPECT_EQ(os().Close(h), dos::kOk);
  const std::pair<std::string, IoCode> cases[] = {
      {At("file"), dos::kAccessDenied},
      {At("dir"), dos::kAccessDenied},
      {At("missing"), dos::kFileNotFound},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    h = 12345;
    EXPECT_EQ(os().OpenDevice(name, h), code);
    EXPECT_EQ(h, kNoHandle);
  }
  EXPECT_EQ(place_->Bytes("file"), "kept");
}

TEST_P(OsContract, FindOutputTellsWhatANameStandsFor) {
  place_->PutFile("file", "x");
  place_->MakeDir("dir");
  place_->MakeDir("sub");
  place_->PutFile("sub/target", "y");
  struct Case {
    std::string name;
    OutputKind kind;
    std::string path;
  };
  std::vector<Case> cases = {
      {At("missing"), OutputKind::kNew, At("missing")},
      {At("file"), OutputKind::kRegular, At("file")},
      {At("dir"), OutputKind::kDevice, At("dir")},
      {place_->Device(), OutputKind::kDevice, place_->Device()},
  };
  // Links are followed to the file itself, each relative to its own directory: the result
  // goes where the file is, and the links stay.
  if (place_->SymLink("sub/target", "link") && place_->SymLink("link", "chain") &&
      place_->SymLink("target", "sub/near") && place_->SymLink("gone", "dangling")) {
    cases.push_back({At("link"), OutputKind::kRegular, At("sub/target")});
    cases.push_back({At("chain"), OutputKind::kRegular, At("sub/target")});
    cases.push_back({At("sub/near"), OutputKind::kRegular, At("sub/target")});
    cases.push_back({At("dangling"), OutputKind::kNew, At("gone")});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputPlace place;
    ASSERT_EQ(os().FindOutput(c.name, place), dos::kOk);
    EXPECT_EQ(place.kind, c.kind);
    EXPECT_EQ(os().FullPath(place.path), os().FullPath(c.path));
  }
}

TEST_P(OsContract, LinksThatLoopAreAPathNotFound) {
  if (!place_->SymLink("loop2", "loop1") || !place_->SymLink("loop1", "loop2")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  OutputPlace place;
  EXPECT_EQ(os().FindOutput(At("loop1"), place), dos::kPathNotFound);
}

// A directory whose names cannot be removed or renamed: an existing file in it is refused
// before any byte is written, since its result could neither take its place nor be removed.
// Asked to replace it anyway, Replace fails, keeps the file, and leaves no byte readable.
TEST_P(OsContract, AnAppendOnlyDirectoryIsRefusedBeforeAnyByte) {
  place_->MakeDir("locked");
  place_->PutFile("locked/out.txt", "old");
  if (!place_->MarkAppendOnly("locked")) {
    GTEST_SKIP() << "this file system keeps no append-only mark (chattr +a)";
  }
  OutputPlace place;
  EXPECT_EQ(os().FindOutput(At("locked/out.txt"), place), dos::kAccessDenied);
  ASSERT_EQ(os().FindOutput(At("locked/new.txt"), place), dos::kOk);
  EXPECT_EQ(place.kind, OutputKind::kNew);

  std::string temp;
  Handle h = kNoHandle;
  ASSERT_EQ(os().CreateTemp(At("locked/out.txt"), temp, h), dos::kOk);
  std::uint32_t put = 0;
  ASSERT_EQ(os().Write(h, "secret", 6, put), dos::kOk);
  EXPECT_EQ(os().Replace(h, temp, At("locked/out.txt")), dos::kAccessDenied);
  EXPECT_EQ(place_->Bytes("locked/out.txt"), "old");
  if (!temp.empty()) {
    EXPECT_EQ(
        place_->Bytes("locked/" + SplitName(temp, kQsh386).name + SplitName(temp, kQsh386).ext),
        "");
    EXPECT_EQ(place_->OwnerAndMode(temp)->second, 0600u);
    EXPECT_EQ(os().Remove(temp), dos::kAccessDenied);
  }
}

// Another user's file, replaced by a process that may give files away, keeps its owner and
// modes; where the process may not, CreateTemp refuses before any byte is written.
TEST_P(OsContract, AnotherUsersFileKeepsItsOwnerOrIsRefusedBeforeAnyByte) {
  place_->PutFile("theirs", "old");
  if (!place_->GiveAway("theirs")) GTEST_SKIP() << "this process may not give a file away";
  std::string temp;
  Handle h = kNoHandle;
  const IoCode made = os().CreateTemp(At("theirs"), temp, h);
  if (made == dos::kAccessDenied) {
    EXPECT_EQ(h, kNoHandle);
    EXPECT_EQ(place_->Bytes("theirs"), "old");
    EXPECT_EQ(place_->OwnerAndMode(At("theirs")), std::pair(kOtherUser, 0640u));
    return;
  }
  ASSERT_EQ(made, dos::kOk);
  std::uint32_t put = 0;
  ASSERT_EQ(os().Write(h, "new", 3, put), dos::kOk);
  ASSERT_EQ(os().Replace(h, temp, At("theirs")), dos::kOk);
  EXPECT_EQ(place_->Bytes("theirs"), "new");
  EXPECT_EQ(place_->OwnerAndMode(At("theirs")), std::pair(kOtherUser, 0640u));
}

TEST_P(OsContract, SizesSeeksAndTruncation) {
  Handle h = kNoHandle;
  ASSERT_EQ(os().Create(At("cut"), NewFile::kShared, h), dos::kOk);
  const std::string data(100, 'a');
  std::uint32_t put = 0;
  ASSERT_EQ(os().Write(h, data.data(), 100, put), dos::kOk);
  std::int64_t size = 0;
  EXPECT_EQ(os().Size(h, size), dos::kOk);
  EXPECT_EQ(size, 100);
  ASSERT_EQ(os().Seek(h, 40), dos::kOk);
  EXPECT_EQ(os().Truncate(h), dos::kOk);
  EXPECT_EQ(os().Size(h, size), dos::kOk);
  EXPECT_EQ(size, 40);
  EXPECT_EQ(os().Write(h, "bc", 2, put), dos::kOk);  // writing goes on from the cut
  EXPECT_EQ(os().Seek(h, -1), dos::kInvalidFunction);
  // Past the end: the file grows only when written there.
  ASSERT_EQ(os().Seek(h, 50), dos::kOk);
  EXPECT_EQ(os().Size(h, size), dos::kOk);
  EXPECT_EQ(size, 42);
  EXPECT_EQ(os().Close(h), dos::kOk);
  EXPECT_EQ(place_->Bytes("cut"), std::string(40, 'a') + "bc");

  ASSERT_EQ(os().OpenRead(At("cut"), h), dos::kOk);
  char buffer[16] = {};
  std::uint32_t got = 99;
  ASSERT_EQ(os().Seek(h, 38), dos::kOk);
  EXPECT_EQ(os().Read(h, buffer, 16, got), dos::kOk);
  EXPECT_EQ(std::string(buffer, got), "aabc");  // short only at the end
  EXPECT_EQ(os().Read(h, buffer, 16, got), dos::kOk);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(os().Seek(h, 1000), dos::kOk);
  EXPECT_EQ(os().Read(h, buffer, 16, got), dos::kOk);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(os().Close(h), dos::kOk);
  // Once closed the handle names no file.
  EXPECT_EQ(os().Size(h, size), dos::kInvalidHandle);
}

TEST_P(OsContract, AFullDiskStoresNothingWithoutAnError) {
  const std::optional<std::string> full = place_->FullDevice();
  if (!full) GTEST_SKIP() << "no full device here";
  Handle h = kNoHandle;
  ASSERT_EQ(os().OpenDevice(*full, h), dos::kOk);
  const std::string data(64 * 1024, 'f');
  std::uint32_t put = 1;
  std::int64_t total = 0;
  // A full device stores nothing at once; a small full drive may take what is left first.
  for (int i = 0; i < 1024 && put != 0; ++i) {
    ASSERT_EQ(os().Write(h, data.data(), static_cast<std::uint32_t>(data.size()), put), dos::kOk);
    total += put;
  }
  EXPECT_EQ(put, 0u) << total << " bytes stored";
  EXPECT_EQ(os().Close(h), dos::kOk);
  // Never removed here: on Linux the name is the device itself.
}

TEST_P(OsContract, SameFileComparesTheFileNotTheName) {
  place_->PutFile("a", "same bytes");
  place_->PutFile("b", "same bytes");
  place_->MakeDir("sub");
  place_->HardLink("a", "hard");
  Handle h = kNoHandle;
  ASSERT_EQ(os().OpenRead(At("a"), h), dos::kOk);
  EXPECT_TRUE(os().SameFile(h, At("a")));
  EXPECT_TRUE(os().SameFile(h, At("sub/../a")));
  EXPECT_TRUE(os().SameFile(h, At("./a")));
  EXPECT_TRUE(os().SameFile(h, At("hard")));
  EXPECT_FALSE(os().SameFile(h, At("b")));
  EXPECT_FALSE(os().SameFile(h, At("missing")));
  EXPECT_FALSE(os().SameFile(h, At("sub")));
  EXPECT_EQ(os().Close(h), dos::kOk);
}

TEST_P(OsContract, RemoveTellsMissingFilesFromMissingPaths) {
  place_->PutFile("b", "x");
  place_->MakeDir("dir");
  place_->PutFile("dir/inner", "y");
  EXPECT_EQ(os().Remove(At("missing")), dos::kFileNotFound);
  EXPECT_EQ(os().Remove(At("nodir/missing")), dos::kPathNotFound);
  EXPECT_EQ(os().Remove(At("dir")), dos::kAccessDenied);
  EXPECT_EQ(place_->Bytes("b"), "x");
  EXPECT_EQ(os().Remove(At("b")), dos::kOk);
  EXPECT_EQ(place_->Bytes("b"), std::nullopt);
}

TEST_P(OsContract, ATemporaryFileReplacesItsTargetOrGoes) {
  place_->PutFile("out.txt", "old");
  std::string first;
  std::string second;
  Handle h1 = kNoHandle;
  Handle h2 = kNoHandle;
  ASSERT_EQ(os().CreateTemp(At("out.txt"), first, h1), dos::kOk);
  ASSERT_EQ(os().CreateTemp(At("out.txt"), second, h2), dos::kOk);
  // Without a name where the system can; otherwise under fresh names beside the target.
  if (!first.empty()) {
    EXPECT_NE(first, second);
    const NameParts target = SplitName(os().FullPath(At("out.txt")), kQsh386);
    EXPECT_EQ(SplitName(os().FullPath(first), kQsh386).dir, target.dir);
  }
  std::uint32_t put = 0;
  ASSERT_EQ(os().Write(h1, "new", 3, put), dos::kOk);
  EXPECT_EQ(os().Replace(h1, first, At("out.txt")), dos::kOk);
  EXPECT_EQ(place_->Bytes("out.txt"), "new");
  if (!first.empty()) {
    EXPECT_EQ(os().Remove(first), dos::kFileNotFound);
  }
  // The other one is thrown away.
  EXPECT_EQ(os().Close(h2), dos::kOk);
  if (!second.empty()) {
    EXPECT_EQ(os().Remove(second), dos::kOk);
  }

  Handle h = 12345;
  std::string temp;
  EXPECT_EQ(os().CreateTemp(At("nodir/out"), temp, h), dos::kPathNotFound);
  EXPECT_EQ(h, kNoHandle);
}

TEST_P(OsContract, DiscardRemovesWhatCreateMadeAndSparesADevice) {
  Handle h = kNoHandle;
  ASSERT_EQ(os().Create(At("made"), NewFile::kShared, h), dos::kOk);
  std::uint32_t put = 0;
  ASSERT_EQ(os().Write(h, "partial", 7, put), dos::kOk);
  os().Discard(h, At("made"));
  EXPECT_EQ(place_->Bytes("made"), std::nullopt);
  // No longer under that name, the file is emptied rather than another name removed.
  ASSERT_EQ(os().Create(At("moved"), NewFile::kShared, h), dos::kOk);
  place_->HardLink("moved", "other");
  ASSERT_EQ(os().Write(h, "partial", 7, put), dos::kOk);
  os().Discard(h, At("elsewhere"));
  EXPECT_EQ(place_->Bytes("other"), "");
  // A device stays.
  ASSERT_EQ(os().OpenDevice(place_->Device(), h), dos::kOk);
  os().Discard(h, place_->Device());
  Handle again = kNoHandle;
  ASSERT_EQ(os().OpenDevice(place_->Device(), again), dos::kOk);
  EXPECT_EQ(os().Close(again), dos::kOk);
}

TEST_P(OsContract, FullPathResolvesDotsAndKeepsTheName) {
  place_->MakeDir("sub");
  EXPECT_EQ(os().FullPath(At("sub/../x/./report.txt")), os().FullPath(At("x/report.txt")));
  const NameParts parts = SplitName(os().FullPath(At("sub/Report.Txt")), kQsh386);
  EXPECT_EQ(parts.name, "Report");
  EXPECT_EQ(parts.ext, ".Txt");
  EXPECT_EQ(SplitName(os().FullPath(At("sub/Report.Txt")), kQsh86).name, "Report");
}

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryOs, OsContract,
    ::testing::Values(Kind{"FakeOs", [] { return std::make_unique<FakePlace>(); }},
                      Kind{kSystemOsName, [] { return std::make_unique<SystemPlace>(); }}),
    KindName);

}  // namespace
}  // namespace qsh::platform
