// The real tools with each system call of a run failing in turn, with each error it can
// return (the fault shim, loaded with LD_PRELOAD). Whatever fails, and wherever:
// - the output name holds either its old bytes untouched or the whole result;
// - the exit code says which: 0 when the result stands, 253 when it stands but the disk did
//   not confirm it, any other code when the old bytes do (a new output may keep its partial
//   bytes on a failure); deciphering with a wrong key never gets as far as a result;
// - no file is left beside them, temporary or partial, unless the system refused to remove
//   it, and then it is empty and private; the input is never changed;
// - a result grants nobody more than the file it replaced did.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/tool_runner.h"

namespace qsh::e2e {
namespace {

constexpr const char* kKey = "Long_Phrase_Here";
constexpr const char* kWrongKey = "Long_Phrase_Herf";  // one character off
// Two chunks and a part: more than one read and write of the body.
constexpr std::size_t kPlainSize = 2 * kChunkBytes + 1000;

// The errors each call can return, as the system documents them; SHORT is a transfer that
// moves half of what it was asked to.
const std::map<std::string, std::vector<std::string>>& ErrorsByCall() {
  static const std::map<std::string, std::vector<std::string>> errors{
      {"open",
       {"EACCES", "EPERM", "EROFS", "ENOSPC", "EDQUOT", "EIO", "EINTR", "ENOENT", "EMFILE"}},
      {"open_tmpfile",
       {"EOPNOTSUPP", "EISDIR", "EACCES", "EROFS", "ENOSPC", "EDQUOT", "EIO", "EINTR", "ENOENT",
        "EMFILE"}},
      {"open_temp",
       {"EEXIST", "EACCES", "EPERM", "EROFS", "ENOSPC", "EDQUOT", "EIO", "EINTR", "EMFILE"}},
      {"linkat",
       {"EEXIST", "EXDEV", "ENOENT", "EACCES", "EPERM", "EROFS", "ENOSPC", "EDQUOT", "EIO",
        "EMLINK", "EINTR"}},
      {"rename",
       {"EXDEV", "EACCES", "EPERM", "EROFS", "ENOSPC", "EDQUOT", "EIO", "ENOENT", "EBUSY",
        "EINTR"}},
      {"fsync", {"EIO", "ENOSPC", "EDQUOT", "EINVAL", "EROFS", "EINTR"}},
      {"fdatasync", {"EIO", "ENOSPC", "EDQUOT", "EINVAL", "EROFS", "EINTR"}},
      {"fchmod", {"EPERM", "EROFS", "EIO"}},
      {"fchown", {"EPERM", "EROFS", "EIO", "EINVAL"}},
      {"fsetxattr",
       {"ENOTSUP", "ENOSPC", "EDQUOT", "EPERM", "EACCES", "EIO", "E2BIG", "ERANGE", "EROFS"}},
      {"fgetxattr", {"ENOTSUP", "ENODATA", "ERANGE", "EIO", "EACCES"}},
      {"flistxattr", {"ENOTSUP", "ERANGE", "EIO", "EACCES"}},
      {"fremovexattr", {"ENODATA", "ENOTSUP", "EPERM", "EIO"}},
      {"ftruncate", {"EIO", "EPERM", "EINTR", "EFBIG", "EROFS", "EINVAL"}},
      {"fallocate", {"ENOSPC", "EDQUOT", "EOPNOTSUPP", "EIO", "EINTR", "EFBIG", "EPERM"}},
      {"close", {"EIO", "ENOSPC", "EDQUOT", "EINTR"}},
      {"unlink", {"EACCES", "EPERM", "EROFS", "EIO", "ENOENT", "EBUSY", "EINTR"}},
      {"write", {"EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR", "EPERM", "SHORT"}},
      {"read", {"EIO", "EINTR", "SHORT"}},
      {"stat", {"EIO", "EACCES", "ENOENT", "ENOMEM"}},
      {"lstat", {"EIO", "EACCES", "ENOENT", "ENOMEM"}},
      {"fstat", {"EIO", "ENOMEM"}},
      {"access", {"EACCES", "ENOENT", "EIO"}},
      {"chmod", {"EPERM", "EROFS", "EIO", "EACCES", "ENOENT"}},
      {"chown", {"EPERM", "EROFS", "EIO", "EACCES", "ENOENT", "EINVAL"}},
      {"setxattr",
       {"ENOTSUP", "ENOSPC", "EDQUOT", "EPERM", "EACCES", "EIO", "E2BIG", "ERANGE", "EROFS",
        "ENOENT"}},
      {"getxattr", {"ENOTSUP", "ENODATA", "ERANGE", "EIO", "EACCES", "ENOENT"}},
      {"listxattr", {"ENOTSUP", "ERANGE", "EIO", "EACCES", "ENOENT"}},
      {"statx", {"EIO", "EACCES", "ENOENT", "ENOMEM"}},
  };
  return errors;
}

enum class Output {
  kInPlace,    // the input's own name
  kOverOther,  // another file that exists
  kNew,        // a name that names nothing yet
};

struct Scenario {
  const char* tool;
  bool decipher;
  Output output;
  bool named_temp;         // the file system has no unnamed files (O_TMPFILE fails)
  bool wrong_key = false;  // deciphering only: the padding check fails, the run ends with 254

  bool Replaces() const { return output != Output::kNew; }
  std::string Input() const { return decipher ? "f.QSX" : "f.txt"; }
  std::string Target() const {
    switch (output) {
      case Output::kInPlace:
        return Input();
      case Output::kOverOther:
        return decipher ? "other.txt" : "other.QSX";
      case Output::kNew:
        break;
    }
    return decipher ? "new.txt" : "new.QSX";
  }
  std::vector<std::string> Args() const {
    return {decipher ? "D" : "E", wrong_key ? kWrongKey : kKey, Input(), Target()};
  }
  std::string Describe() const {
    std::string text = std::string(tool) + " " + (decipher ? "D " : "E ") +
                       (wrong_key ? "with a wrong key " : "") + Input() + " " + Target();
    if (Replaces()) text += named_temp ? " (named temporary file)" : " (unnamed temporary file)";
    return text;
  }
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.Describe();
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
  const Scenario& s = info.param;
  std::string name = std::string(s.tool) + (s.decipher ? "_Decipher" : "_Encipher");
  name += s.output == Output::kInPlace     ? "InPlace"
          : s.output == Output::kOverOther ? "OverOtherFile"
                                           : "ToNewFile";
  if (s.Replaces()) name += s.named_temp ? "_NamedTemp" : "_UnnamedTemp";
  if (s.wrong_key) name += "_WrongKey";
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

std::vector<Scenario> AllScenarios() {
  std::vector<Scenario> all;
  for (const char* tool : {"QSH-386", "QSH-86"}) {
    for (const bool decipher : {false, true}) {
      for (const bool wrong_key : {false, true}) {
        if (wrong_key && !decipher) continue;
        for (const Output output : {Output::kInPlace, Output::kOverOther}) {
          for (const bool named : {false, true}) {
            all.push_back({tool, decipher, output, named, wrong_key});
          }
        }
        all.push_back({tool, decipher, Output::kNew, false, wrong_key});
      }
    }
  }
  return all;
}

// Who may do what with a file: its permission bits and, where it has one, its access list.
struct Access {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  struct Entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
  };
  std::vector<Entry> acl;  // empty: the bits alone
};

constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                        kAclMask = 0x10, kAclOther = 0x20;
constexpr std::uint32_t kAclNoId = 0xFFFFFFFFu;
constexpr const char* kAclName = "system.posix_acl_access";

std::string EncodeAcl(const std::vector<Access::Entry>& entries) {
  std::string bytes(4 + 8 * entries.size(), '\0');
  const std::uint32_t version = 2;
  std::memcpy(bytes.data(), &version, 4);  // the attribute is little-endian; so is this test's host
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(bytes.data() + 4 + 8 * i, &entries[i].tag, 2);
    std::memcpy(bytes.data() + 6 + 8 * i, &entries[i].perm, 2);
    std::memcpy(bytes.data() + 8 + 8 * i, &entries[i].id, 4);
  }
  return bytes;
}

std::optional<Access> ReadAccess(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  Access a{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), {}};
  char buffer[1024];
  const ssize_t n = ::lgetxattr(path.c_str(), kAclName, buffer, sizeof buffer);
  for (ssize_t at = 4; n > 4 && at + 8 <= n; at += 8) {
    Access::Entry e{};
    std::memcpy(&e.tag, buffer + at, 2);
    std::memcpy(&e.perm, buffer + at + 2, 2);
    std::memcpy(&e.id, buffer + at + 4, 4);
    a.acl.push_back(e);
  }
  return a;
}

struct Principal {
  std::string who;
  uid_t uid;
  std::set<gid_t> groups;
};

// What principal may do with a file of access a (read, write, execute bits), as the kernel
// decides it.
unsigned Allowed(const Access& a, const Principal& p) {
  if (a.acl.empty()) {
    if (p.uid == a.uid) return (a.mode >> 6) & 7;
    if (p.groups.count(a.gid)) return (a.mode >> 3) & 7;
    return a.mode & 7;
  }
  unsigned mask = 7;
  for (const Access::Entry& e : a.acl)
    if (e.tag == kAclMask) mask = e.perm;
  for (const Access::Entry& e : a.acl)
    if (e.tag == kAclUserObj && p.uid == a.uid) return e.perm;
  for (const Access::Entry& e : a.acl)
    if (e.tag == kAclUser && e.id == p.uid) return e.perm & mask;
  bool in_group = false;
  unsigned group = 0;
  for (const Access::Entry& e : a.acl) {
    if ((e.tag == kAclGroupObj && p.groups.count(a.gid)) ||
        (e.tag == kAclGroup && p.groups.count(e.id))) {
      in_group = true;
      group |= e.perm;
    }
  }
  if (in_group) return group & mask;
  for (const Access::Entry& e : a.acl)
    if (e.tag == kAclOther) return e.perm;
  return 0;
}

std::string Bits(unsigned perm) {
  std::string text;
  if (perm & 4) text += 'r';
  if (perm & 2) text += 'w';
  if (perm & 1) text += 'x';
  return text;
}

// Empty when the result grants nobody more than the original did; otherwise who gains what.
std::string Widening(const Access& original, const Access& result) {
  const uid_t someone = 60001;  // a user who owns neither file
  const gid_t no_group = 60001;
  std::vector<Principal> principals = {
      {"the owner", original.uid, {original.gid}},
      {"a member of group " + std::to_string(original.gid), someone, {original.gid}},
      {"any other user", someone + 2, {no_group}},
  };
  if (result.uid != original.uid) {
    principals.push_back(
        {"the new owner (uid " + std::to_string(result.uid) + ")", result.uid, {result.gid}});
  }
  for (const Access* a : {&original, &result}) {
    for (const Access::Entry& e : a->acl) {
      if (e.tag == kAclUser) {
        principals.push_back({"user " + std::to_string(e.id), e.id, {no_group}});
      }
      if (e.tag == kAclGroup) {
        principals.push_back({"a member of group " + std::to_string(e.id), someone + 3, {e.id}});
      }
    }
  }
  std::string found;
  for (const Principal& p : principals) {
    if (p.uid == 0) continue;  // root may do anything anyway
    const unsigned gained = Allowed(result, p) & ~Allowed(original, p);
    if (gained != 0) found += (found.empty() ? "" : ", ") + p.who + " gains " + Bits(gained);
  }
  return found;
}

// A file that other people's files look like: another owner where the run may set it, an
// access list that lets one more user read it, and an extended attribute. Empty when done,
// otherwise what failed.
std::string GiveForeignAccess(const std::string& path) {
  if (::geteuid() == 0 && ::chown(path.c_str(), 4321, 4321) != 0) {
    return std::string("chown: ") + strerror(errno);
  }
  const std::string acl = EncodeAcl({{kAclUserObj, 6, kAclNoId},
                                     {kAclUser, 4, 12345},
                                     {kAclGroupObj, 0, kAclNoId},
                                     {kAclMask, 4, kAclNoId},
                                     {kAclOther, 0, kAclNoId}});
  // A file system without access lists or extended attributes gets the owner alone.
  if (::setxattr(path.c_str(), kAclName, acl.data(), acl.size(), 0) != 0 && errno != ENOTSUP) {
    return std::string("setting the access list: ") + strerror(errno);
  }
  const std::string note = "kept with the file";
  if (::setxattr(path.c_str(), "user.qsh.note", note.data(), note.size(), 0) != 0 &&
      errno != ENOTSUP) {
    return std::string("setting an extended attribute: ") + strerror(errno);
  }
  return "";
}

// The last lines of a console with text in them, without the frames' line drawing.
std::string ConsoleEnd(const std::string& out) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : out + "\n") {
    if (c == '\r' || c == '\n') {
      const std::size_t first = line.find_first_not_of(" \t");
      if (first != std::string::npos) lines.push_back(line.substr(first));
      line.clear();
    } else if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) {
      if (!(c == ' ' && line.ends_with(' '))) line += c;
    }
  }
  std::string end;
  for (std::size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i) {
    end += (end.empty() ? "" : " | ") + lines[i];
  }
  return end;
}

struct Fault {
  std::string call;
  long nth = 0;
  std::string error;
};

using Faults = std::vector<Fault>;

std::string Describe(const Faults& faults) {
  std::string text;
  for (const Fault& f : faults) {
    text += (text.empty() ? "" : ", then ") + f.call + " #" + std::to_string(f.nth) +
            " fails with " + f.error;
  }
  return text;
}

// How a run under faults went.
struct Outcome {
  std::string broken;       // the promises that did not hold; empty when all did
  bool files_kept = false;  // the files and the exit code held, whoever may read the result
  int exit_code = -1;
  std::map<std::string, long> counts;  // the calls the run made, by kind
};

// Calls the clean-up after a failure makes, which the run makes only once something failed.
const char* const kCleanUpCalls[] = {"unlink", "ftruncate", "close", "rename", "lstat", "fstat"};

class ReplaceSweep : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    if (Emulated()) GTEST_SKIP() << "the fault shim is built for this machine, not the target";
    plain_ = Pattern(kPlainSize, 17);
    other_ = Pattern(7000, 23);
    WriteFile(setup_ / "f.txt", plain_);
    ASSERT_EQ(Exec(ToolPath("QSH-386"), {"E", kKey, "f.txt", "f.QSX"}, setup_.path()).exit_code, 0);
    cipher_ = ReadFile(setup_ / "f.QSX");
  }

  // A fresh directory with the scenario's files; the returned bytes are the target's before
  // the run (nullopt: it does not exist).
  std::optional<std::string> Prepare(const std::string& dir, std::optional<Access>& access,
                                     std::string& problem) {
    const Scenario& s = GetParam();
    WriteFile(dir + "/" + s.Input(), s.decipher ? cipher_ : plain_);
    std::optional<std::string> before;
    if (s.output == Output::kInPlace) before = s.decipher ? cipher_ : plain_;
    if (s.output == Output::kOverOther) {
      WriteFile(dir + "/" + s.Target(), other_);
      before = other_;
    }
    if (before) {
      problem = GiveForeignAccess(dir + "/" + s.Target());
      access = ReadAccess(dir + "/" + s.Target());
    }
    return before;
  }

  // The words of env that start the tool under faults; the calls are counted into count_file
  // when it is given.
  std::vector<std::string> EnvArgs(const Faults& faults, const std::string& count_file) {
    const Scenario& s = GetParam();
    std::vector<std::string> args = {std::string("LD_PRELOAD=") + QSH_FAULT_SHIM};
    if (!count_file.empty()) args.push_back("QSH_FAULT_COUNT=" + count_file);
    if (s.named_temp) args.push_back("QSH_FAULT_NO_TMPFILE=1");
    std::string list;
    for (const Fault& f : faults) {
      list += (list.empty() ? "" : ",") + f.call + ":" + std::to_string(f.nth) + ":" + f.error;
    }
    if (!list.empty()) args.push_back("QSH_FAULTS=" + list);
#ifdef QSH_SANITIZED
    // The shim comes before the sanitizer's run time in the library list, by design.
    args.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
    args.push_back(ToolPath(s.tool));
    for (const std::string& a : s.Args()) args.push_back(a);
    return args;
  }

  // Whether bytes are the whole result of the scenario's run.
  bool IsResult(const std::string& bytes, const std::string& scratch) {
    if (GetParam().decipher) return bytes == plain_;
    if (static_cast<std::int64_t>(bytes.size()) != CipherSize(kPlainSize)) return false;
    WriteFile(scratch + "/check.QSX", bytes);
    if (Exec(ToolPath("QSH-386"), {"D", kKey, "check.QSX", "check.txt"}, scratch).exit_code != 0) {
      return false;
    }
    return ReadFile(scratch + "/check.txt") == plain_;
  }

  // One run under faults (none for the clean run).
  Outcome Check(const Faults& faults) {
    const Scenario& s = GetParam();
    TempDir root;
    const std::string dir = root / "run";
    const std::string scratch = root / "scratch";
    std::filesystem::create_directory(dir);
    std::filesystem::create_directory(scratch);
    std::optional<Access> original;
    std::string problem;
    const std::optional<std::string> before = Prepare(dir, original, problem);
    if (!problem.empty()) return {"the files could not be made: " + problem, false, -1, {}};
    const Result r = Exec("env", EnvArgs(faults, root / "counts"), dir);
    Outcome outcome;
    outcome.exit_code = r.exit_code;
    {
      std::istringstream in(ReadFile(root / "counts"));
      std::string call;
      long n = 0;
      while (in >> call >> n) outcome.counts[call] = n;
    }
    // A temporary file that the system refused to remove is not one the run could remove.
    const bool removal_failed = std::any_of(faults.begin(), faults.end(),
                                            [](const Fault& f) { return f.call == "unlink"; });

    std::string broken;
    auto fail = [&](const std::string& what) { broken += (broken.empty() ? "" : "; ") + what; };
    if (r.exit_code == -1) fail("the run died by a signal");
    if (s.output != Output::kInPlace &&
        ReadFile(dir + "/" + s.Input()) != (s.decipher ? cipher_ : plain_)) {
      fail("the input changed");
    }
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name == s.Input() || name == s.Target()) continue;
      if (removal_failed && name.starts_with("." + s.Target() + ".qsh-")) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) != 0 || st.st_size != 0 || (st.st_mode & 0777) != 0600) {
          fail("left behind, not empty and private: " + name);
        }
        continue;
      }
      fail("left behind: " + name);
    }
    const std::string target = dir + "/" + s.Target();
    const bool exists = Exists(target);
    const std::string bytes = exists ? ReadFile(target) : "";
    const bool untouched = before && exists && bytes == *before;
    const bool result = exists && !untouched && IsResult(bytes, scratch);
    const std::string state = result      ? "the result is in place"
                              : untouched ? "the old file is untouched"
                              : !exists   ? "the output name is gone"
                                          : "the output holds " + std::to_string(bytes.size()) +
                                              " bytes that are neither the old file nor the result";
    const std::string code = "exit " + std::to_string(r.exit_code);
    constexpr int kUnconfirmed = 253;
    if ((r.exit_code == 0 || r.exit_code == kUnconfirmed) && !result) fail(code + " but " + state);
    if (r.exit_code > 0 && r.exit_code != kUnconfirmed && s.Replaces() && !untouched) {
      fail(code + " but " + state);
    }
    if (r.exit_code == kUnconfirmed &&
        r.out.find(" is in place, but the disk did not confirm it!") == std::string::npos) {
      fail("exit 253 without its message");
    }
    outcome.files_kept = broken.empty();
    if (result && original) {
      const std::optional<Access> now = ReadAccess(target);
      if (now) {
        const std::string gains = Widening(*original, *now);
        if (!gains.empty()) fail("the result grants more than the old file: " + gains);
      }
    }
    if (!broken.empty()) {
      broken += "\n    console ends: " + ConsoleEnd(r.out) + "\n    again by hand:";
      for (const std::string& word : EnvArgs(faults, "")) broken += " " + word;
    }
    outcome.broken = broken;
    return outcome;
  }

  // Check for each of runs, several at a time.
  std::vector<Outcome> CheckAll(const std::vector<Faults>& runs) {
    std::vector<Outcome> outcomes(runs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < runs.size();) outcomes[i] = Check(runs[i]);
      });
    }
    for (std::thread& w : workers) w.join();
    return outcomes;
  }

  // Reports each run that broke a promise; returns how many did.
  int Report(const std::vector<Faults>& runs, const std::vector<Outcome>& outcomes) {
    int failed = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (outcomes[i].broken.empty()) continue;
      ++failed;
      ADD_FAILURE() << GetParam().Describe() << ": " << Describe(runs[i]) << ": "
                    << outcomes[i].broken;
    }
    return failed;
  }

  TempDir setup_;
  std::string plain_;
  std::string other_;
  std::string cipher_;
};

TEST_P(ReplaceSweep, EveryFailingCallKeepsThePromises) {
  const Scenario& s = GetParam();
  // Without a fault as well: a broken promise there is one in every faulty run that gets as
  // far, which the sweep still tells apart by where each one stops.
  const Outcome clean = Check({});
  EXPECT_EQ(clean.broken, "") << s.Describe() << ", no fault";
  EXPECT_EQ(clean.exit_code, s.wrong_key ? 254 : 0) << s.Describe() << ", no fault";
  std::map<std::string, long> counts = clean.counts;
  ASSERT_GT(counts["write"], 0) << "the fault shim was not loaded";
  if (s.Replaces()) {
    // The kind of temporary file the scenario names must be the one the run uses.
    if (s.named_temp) {
      EXPECT_GT(counts["open_temp"], 0) << s.Describe() << ": no named temporary file was made";
    } else {
      EXPECT_GT(counts["open_tmpfile"], 0)
          << s.Describe() << ": no unnamed temporary file was made";
    }
  }

  // Each call the clean run makes fails in turn, with each of its errors.
  std::vector<Faults> runs;
  for (const auto& [call, n] : counts) {
    const auto errors = ErrorsByCall().find(call);
    ASSERT_NE(errors, ErrorsByCall().end()) << "no errors listed for " << call;
    for (long nth = 1; nth <= n; ++nth) {
      for (const std::string& error : errors->second) runs.push_back({{call, nth, error}});
    }
  }
  const std::vector<Outcome> outcomes = CheckAll(runs);
  const int broken = Report(runs, outcomes);
  // A shim that counted the calls but made none fail would see every promise kept.
  EXPECT_TRUE(std::any_of(outcomes.begin(), outcomes.end(),
                          [](const Outcome& o) { return o.exit_code != 0; }))
      << s.Describe() << ": no fault made a run fail";

  // Then the clean-up of each failure that kept the files fails as well: each clean-up
  // call that only the failure made, once per way the run ended.
  std::vector<Faults> second;
  std::set<std::tuple<std::string, long, int, std::string, long>> tried;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!outcomes[i].files_kept) continue;
    const Fault& first = runs[i].front();
    for (const std::string call : kCleanUpCalls) {
      const auto made = outcomes[i].counts.find(call);
      if (made == outcomes[i].counts.end()) continue;
      for (long nth = counts[call] + 1; nth <= made->second; ++nth) {
        if (!tried.insert({first.call, first.nth, outcomes[i].exit_code, call, nth}).second) {
          continue;
        }
        for (const std::string& error : ErrorsByCall().at(call)) {
          second.push_back({first, {call, nth, error}});
        }
      }
    }
  }
  const int broken_second = Report(second, CheckAll(second));
  RecordProperty("runs", static_cast<int>(runs.size()));
  RecordProperty("runs_with_failing_clean_up", static_cast<int>(second.size()));
  RecordProperty("runs_broken", broken);
  RecordProperty("runs_with_failing_clean_up_broken", broken_second);
}

INSTANTIATE_TEST_SUITE_P(RealCalls, ReplaceSweep, ::testing::ValuesIn(AllScenarios()),
                         ScenarioName);

}  // namespace
}  // namespace qsh::e2e
