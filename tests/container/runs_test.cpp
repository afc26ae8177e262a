#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles.h"
#include "container/format.h"
#include "container/model.h"
#include "support/fake_os.h"
#include "support/program.h"
#include "support/reports.h"
#include "trap/error_trap.h"

namespace qsh {
namespace {

using app::kQsh386;
using app::kQsh86;
using container::kChunkBytes;
using platform::IoOp;
using testing::FakeOs;
using testing::HaltReport;
using testing::ModelCipherFile;
using testing::Pattern;
using testing::RunTool;

constexpr const char* kKey = "Long_Phrase_Here";
const platform::Profile* const kBuilds[] = {&kQsh386, &kQsh86};

// What a run wrote between the two time lines (the fake clock stands still).
std::string RunLines(const std::string& console) {
  const std::string time = "4:39:16:25\r\n";
  const std::size_t first = console.find(time);
  const std::size_t last = console.rfind(time);
  if (first == std::string::npos || first == last) return "<no complete run>";
  return console.substr(first + time.size(), last - first - time.size());
}

// What follows the key line and first time line when the run stops.
std::string StopLines(const std::string& console) {
  const std::string time = "4:39:16:25\r\n";
  const std::size_t first = console.find(time);
  return first == std::string::npos ? "<no run>" : console.substr(first + time.size());
}

TEST(EncryptionRun, MatchesTheModelAndBothBuildsAgree) {
  for (std::size_t length : {0u, 1u, 8u, 10u, kChunkBytes - 8, kChunkBytes - 7, kChunkBytes - 1,
                             kChunkBytes, kChunkBytes + 1, 100000u}) {
    const std::string plain = Pattern(length);
    std::string first;
    for (const auto* build : kBuilds) {
      FakeOs os;
      os.PutFile("DATA.BIN", plain);
      ASSERT_EQ(RunTool(os, *build, {"E", kKey, "DATA.BIN"}).exit_code, 0) << length;
      const auto cipher = os.FileBytes("DATA.QSX");
      ASSERT_TRUE(cipher);
      EXPECT_EQ(*cipher, ModelCipherFile(os, kKey, plain, "BIN")) << length;
      // The space set aside for the output is exactly the cipher file's size.
      ASSERT_EQ(os.reserved.size(), 1u);
      EXPECT_EQ(os.reserved[0], std::make_pair(std::string("/work/DATA.QSX"),
                                               static_cast<std::int64_t>(cipher->size())));
      EXPECT_EQ(*os.FileBytes("DATA.BIN"), plain) << "input untouched";
      if (first.empty()) first = *cipher;
      EXPECT_EQ(*cipher, first) << "builds differ at " << length;
    }
  }
}

TEST(DecryptionRun, RestoresThePlainFileAcrossBuilds) {
  for (std::size_t length :
       {0u, 1u, 7u, 8u, 10u, kChunkBytes - 11, kChunkBytes - 8, kChunkBytes - 7, kChunkBytes - 6,
        kChunkBytes - 1, kChunkBytes, kChunkBytes + 1, 2 * kChunkBytes, 100000u}) {
    const std::string plain = Pattern(length, 7);
    for (const auto* writer : kBuilds) {
      for (const auto* reader : kBuilds) {
        FakeOs os;
        os.PutFile("NOTES.TXT", plain);
        ASSERT_EQ(RunTool(os, *writer, {"E", kKey, "NOTES.TXT", "NOTES.QSX"}).exit_code, 0);
        const std::string cipher = *os.FileBytes("NOTES.QSX");
        os.PutFile("NOTES.TXT", "stale");
        ASSERT_EQ(RunTool(os, *reader, {"D", kKey, "NOTES.QSX"}).exit_code, 0) << length;
        EXPECT_EQ(*os.FileBytes("NOTES.TXT"), plain) << length;
        // The stale file is replaced whole: the space is set aside for the file beside it.
        EXPECT_EQ(os.reserved.back().second, static_cast<std::int64_t>(length));
        EXPECT_TRUE(os.reserved.back().first.starts_with("/work/.NOTES.TXT.qsh-"));
        EXPECT_EQ(*os.FileBytes("NOTES.QSX"), cipher);
      }
    }
  }
}

TEST(Runs, ProgressLines) {
  struct Case {
    std::size_t length;
    std::string encrypt, decrypt;
  } const cases[] = {
      {0, "\r\n", "Pass 1 of 1\r\r\n"},
      {10, "Pass 1 of 1\r\r\n", "Pass 1 of 1\r\r\n"},
      {kChunkBytes - 7, "Pass 1 of 1\r\r\n", "Pass 1 of 2\r\r\n"},
      {kChunkBytes, "Pass 1 of 2\r\r\n", "Pass 1 of 2\rPass 2 of 2\r\r\n"},
      {100000, "Pass 1 of 3\rPass 2 of 3\rPass 3 of 3\r\r\n",
       "Pass 1 of 3\rPass 2 of 3\rPass 3 of 3\r\r\n"},
  };
  for (const auto& c : cases) {
    FakeOs os;
    os.PutFile("a.dat", Pattern(c.length));
    const auto e = RunTool(os, kQsh386, {"E", kKey, "a.dat", "a.qsx"});
    EXPECT_EQ(RunLines(e.console), c.encrypt) << c.length;
    const auto d = RunTool(os, kQsh386, {"D", kKey, "a.qsx", "b.dat"});
    EXPECT_EQ(RunLines(d.console), c.decrypt) << c.length;
    EXPECT_EQ(d.console.substr(d.console.size() - 16), "b.dat written!\r\n");
  }
}

TEST(Runs, DefaultAndGivenOutputNames) {
  struct Case {
    const platform::Profile* build;
    std::string input;
    std::vector<std::string> extra;
    std::string cipher_name;
    std::string_view saved;
    std::string plain_name;
  } const cases[] = {
      {&kQsh86, "docs/report.txt", {}, "/work/REPORT.QSX", "TXT", "/work/REPORT.TXT"},
      {&kQsh386, "docs/report.txt", {}, "/work/report.QSX", "txt", "/work/report.txt"},
      {&kQsh386, "/work/docs/README", {}, "/work/README.QSX", "   ", "/work/README"},
      {&kQsh386, "archive.tar.gz", {}, "/work/archive.tar.QSX", "gz ", "/work/archive.tar.gz"},
      {&kQsh386, "photo.jpeg", {}, "/work/photo.QSX", "jpe", "/work/photo.jpe"},
      {&kQsh86, "photo.jpeg", {}, "/work/PHOTO.QSX", "JPE", "/work/PHOTO.JPE"},
      {&kQsh386, "notes.txt", {"SECRET"}, "/work/SECRET", "txt", "/work/SECRET.txt"},
      {&kQsh386,
       "notes.txt",
       {"out/cipher.bin"},
       "/work/out/cipher.bin",
       "txt",
       "/work/cipher.txt"},
  };
  for (const auto& c : cases) {
    FakeOs os;
    os.AddDir("out");
    os.PutFile(c.input, "some plain text");
    std::vector<std::string> args{"E", kKey, c.input};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto e = RunTool(os, *c.build, args);
    ASSERT_EQ(e.exit_code, 0) << c.input;
    const auto cipher = os.FileBytes(c.cipher_name);
    ASSERT_TRUE(cipher) << c.cipher_name;
    EXPECT_EQ(cipher->substr(cipher->size() - 7, 3), c.saved) << c.input;
    const std::string shown = c.extra.empty() ? c.cipher_name.substr(6) : c.extra[0];
    EXPECT_NE(e.console.find("\r\n" + shown + " written!\r\n"), std::string::npos) << shown;

    // Deciphering without an output name restores the saved extension in the current directory.
    os.PutFile(c.input, "");
    ASSERT_EQ(RunTool(os, *c.build, {"D", kKey, c.cipher_name}).exit_code, 0);
    ASSERT_TRUE(os.FileBytes(c.plain_name)) << c.plain_name;
    EXPECT_EQ(*os.FileBytes(c.plain_name), "some plain text");
  }
}

TEST(DecryptionRun, SavedExtensionWithZeroByteAndGivenNameWithoutExtension) {
  FakeOs os;
  os.PutFile("n.txt", "abc");
  ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "n.txt", "n.qsx"}).exit_code, 0);
  std::string cipher = *os.FileBytes("n.qsx");
  cipher[cipher.size() - 5] = '\0';  // saved extension "tx" and a zero byte
  os.PutFile("n.qsx", cipher);
  ASSERT_EQ(RunTool(os, kQsh386, {"D", kKey, "n.qsx"}).exit_code, 0);
  EXPECT_EQ(*os.FileBytes("n.tx"), "abc");
  ASSERT_EQ(RunTool(os, kQsh386, {"D", kKey, "n.qsx", "plain"}).exit_code, 0);
  EXPECT_EQ(*os.FileBytes("plain"), "abc");
}

TEST(DecryptionRun, ASavedExtensionThatIsNoFileNameIsRefused) {
  FakeOs os;
  os.AddDir("/work/sub");
  os.cwd = "/work/sub";
  os.PutFile("n.txt", "abc");
  ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "n.txt", "n.qsx"}).exit_code, 0);
  const std::string good = *os.FileBytes("n.qsx");
  struct Case {
    std::string saved;
    std::vector<std::string> output;
  } const cases[] = {
      {"/ab", {}},  // "..notes" has the name part "." and would write ../ab
      {"/ab", {"given"}}, {"a\\b", {}},   {"a:b", {}},
      {"x\x1B[", {}},     {"\x7F  ", {}}, {"ab\n", {"given"}},
  };
  for (const auto* build : kBuilds) {
    for (const auto& c : cases) {
      std::string crafted = good;
      crafted.replace(crafted.size() - 7, 3, c.saved);
      os.PutFile("..notes", crafted);
      std::vector<std::string> args{"D", kKey, "..notes"};
      args.insert(args.end(), c.output.begin(), c.output.end());
      const std::vector<std::string> before = os.FileNames();
      const auto d = RunTool(os, *build, args);
      EXPECT_EQ(d.exit_code, 254) << c.saved;
      EXPECT_EQ(StopLines(d.console),
                "\r\nInvalid cipher file: its saved extension is no file name. Aborting...\r\n" +
                    HaltReport(254, "Invalid File "));
      EXPECT_EQ(os.FileNames(), before) << c.saved;
      EXPECT_EQ(os.OpenHandles(), 0);
    }
  }
}

TEST(DecryptionRun, WrongVersionIsRefusedWithoutOutput) {
  struct Case {
    std::string file;
    std::string_view version;
  } const cases[] = {
      {std::string(16, '\0'), "???"},
      {"short", "???"},
      {"", "???"},
      {"ten bytes!", "???"},
      {std::string(24, 'x') + "\x01TXT" + std::string(4, '\0'), "1.3"},
      {std::string(8, 'x') + "\x02TXT" + std::string(4, '\0'), "???"},
      {std::string(8, 'x') + "\x0ETXT" + std::string(4, '\0'), "???"},
  };
  for (const auto* build : kBuilds) {
    for (const auto& c : cases) {
      FakeOs os;
      os.PutFile("in.qsx", c.file);
      const auto d = RunTool(os, *build, {"D", kKey, "in.qsx"});
      EXPECT_EQ(d.exit_code, 254);
      EXPECT_EQ(StopLines(d.console), "Wrong version. File was Encrypted with version " +
                                          std::string(c.version) + "\r\n" +
                                          HaltReport(254, "Invalid File "));
      EXPECT_EQ(os.FileNames(), std::vector<std::string>{"/work/in.qsx"});
      EXPECT_EQ(*os.FileBytes("in.qsx"), c.file);
      EXPECT_EQ(os.OpenHandles(), 0);
    }
  }
}

TEST(DecryptionRun, LengthThatTheBodyCannotHoldIsRefused) {
  FakeOs os;
  os.PutFile("p", Pattern(100));
  ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "p", "c"}).exit_code, 0);
  const std::string good = *os.FileBytes("c");
  auto with_length = [&](std::uint32_t length) {
    std::string f = good;
    for (int i = 0; i < 4; ++i) f[f.size() - 4 + i] = static_cast<char>(length >> (8 * i));
    return f;
  };
  const std::string cases[] = {
      with_length(0xFFFFFFFFu),                           // negative
      with_length(0x80000000u),                           // most negative
      with_length(105),                                   // needs 112 bytes of body
      good.substr(0, 8) + good.substr(good.size() - 16),  // body cut short
  };
  for (const std::string& file : cases) {
    os.PutFile("bad", file);
    const auto d = RunTool(os, kQsh386, {"D", kKey, "bad", "plain"});
    EXPECT_EQ(d.exit_code, 254);
    EXPECT_EQ(StopLines(d.console),
              "\r\nInvalid cipher file: it is shorter than its stored length. Aborting...\r\n" +
                  HaltReport(254, "Invalid File "));
    EXPECT_FALSE(os.FileBytes("plain"));
    EXPECT_EQ(*os.FileBytes("bad"), file);
  }
  // A body longer than its length needs is accepted: the padding still ends the plain bytes.
  os.PutFile(
      "ok", good.substr(0, good.size() - 16) + std::string(8, 'x') + good.substr(good.size() - 16));
  EXPECT_EQ(RunTool(os, kQsh386, {"D", kKey, "ok", "plain"}).exit_code, 0);
  EXPECT_EQ(*os.FileBytes("plain"), Pattern(100));
  // Shorter lengths over the same body pass this check, but their padding is plain bytes.
  for (std::uint32_t length : {97u, 96u}) {
    os.PutFile("ok", with_length(length));
    EXPECT_EQ(RunTool(os, kQsh386, {"D", kKey, "ok", "plain"}).exit_code, 254) << length;
    EXPECT_EQ(*os.FileBytes("plain"), Pattern(100)) << length;
  }
}

// The padding is the initialisation vector's first bytes, and deciphering must give them
// back. Where it does not (a key that differs in one character, or a damaged end), a file
// that is there already is never replaced, whatever name leads to it, and a new file or a
// device gets the whole result; lengths without padding are not checked.
TEST(DecryptionRun, APaddingTheKeyDoesNotGiveBackKeepsEveryExistingFile) {
  enum class Out { kInPlace, kExisting, kSymlink, kNew, kDevice };
  const struct {
    Out out;
    const char* name;
    const char* file;  // what the name leads to
  } outputs[] = {{Out::kInPlace, "X.QSX", "X.QSX"},
                 {Out::kExisting, "out", "out"},
                 {Out::kSymlink, "link", "X.QSX"},
                 {Out::kNew, "new", "new"},
                 {Out::kDevice, "/dev/sink", "/dev/sink"}};
  const struct {
    std::size_t length;
    std::uint32_t pad;  // bytes of padding; 0: the length has none, nothing is checked
  } lengths[] = {
      // padding in the only pass
      {7, 1},
      {6, 2},
      {5, 3},
      {4, 4},
      {3, 5},
      {2, 6},
      {1, 7},
      {8, 8},
      // at the end of a full pass (the final one reads only the trailer), or of a final one
      {kChunkBytes - 1, 1},
      {kChunkBytes - 6, 6},
      {kChunkBytes - 7, 7},
      {kChunkBytes - 8, 8},
      {100000, 8},
      // none: not checked
      {0, 0},
      {kChunkBytes, 0},
      {2 * kChunkBytes, 0},
  };
  // Each differs from the key that enciphered in one character: the first, the last, one
  // in the middle, its case.
  const char* const wrong_keys[] = {"Kong_Phrase_Here", "Long_Phrase_Herf", "Long-Phrase_Here",
                                    "Long_phrase_Here"};
  const std::string differs = "The key is wrong or the cipher file's end is damaged! File ";
  const std::string report = HaltReport(254, "Invalid File ");
  for (const auto& l : lengths) {
    const std::string plain = Pattern(l.length, 17);
    FakeOs maker;
    maker.PutFile("p", plain);
    ASSERT_EQ(RunTool(maker, kQsh386, {"E", kKey, "p", "c"}).exit_code, 0);
    const std::string cipher = *maker.FileBytes("c");
    ASSERT_EQ(cipher.size(), l.length + l.pad + 16);
    for (const char* key : wrong_keys) {
      const testing::ModelDecipherment model = testing::ModelDecipher(maker, key, cipher);
      ASSERT_EQ(model.padding_matches, l.pad == 0) << l.length << " " << key;
      for (const auto& o : outputs) {
        for (const auto* build : kBuilds) {
          SCOPED_TRACE(std::to_string(l.length) + " " + key + " -> " + o.name + " " +
                       std::string(build->program_name));
          FakeOs os;
          os.PutFile("X.QSX", cipher);
          os.PutFile("out", "an older file");
          os.Symlink("X.QSX", "link");
          os.AddDevice("/dev/sink", false);
          std::map<std::string, std::string> before;
          for (const std::string& f : os.FileNames()) before[f] = *os.FileBytes(f);
          const auto r = RunTool(os, *build, {"D", key, "X.QSX", o.name});
          EXPECT_EQ(os.OpenHandles(), 0);
          std::map<std::string, std::string> after;
          for (const std::string& f : os.FileNames()) after[f] = *os.FileBytes(f);
          if (l.pad == 0) {
            // Unchecked: the run ends as it always did.
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_TRUE(r.console.ends_with(std::string(o.name) + " written!\r\n"));
            EXPECT_EQ(os.FileBytes(o.file), model.plain);
          } else if (o.out == Out::kNew || o.out == Out::kDevice) {
            EXPECT_EQ(r.exit_code, 254);
            EXPECT_TRUE(r.console.ends_with("\r\n\r\n" + differs + o.name +
                                            " was written, but is probably unreadable.\r\n" +
                                            report))
                << r.console;
            EXPECT_EQ(os.FileBytes(o.file), model.plain) << "written whole";
            after.erase(os.FullPath(o.file));
            before.erase(os.FullPath(o.file));
            EXPECT_EQ(after, before);
          } else {
            EXPECT_EQ(r.exit_code, 254);
            EXPECT_TRUE(r.console.ends_with("\r\n\r\n" + differs + o.name +
                                            " was left as it was. Aborting...\r\n" + report))
                << r.console;
            EXPECT_EQ(after, before) << "a file changed, or one was left behind";
          }
        }
      }
    }
    // The right key deciphers as before, also where the padding is checked.
    FakeOs os;
    os.PutFile("X.QSX", cipher);
    EXPECT_EQ(RunTool(os, kQsh386, {"D", kKey, "X.QSX", "X.QSX"}).exit_code, 0) << l.length;
    EXPECT_EQ(*os.FileBytes("X.QSX"), plain) << l.length;
  }
}

// A damaged end reads as a wrong key; damage elsewhere is not found. A changed bit in the last
// block garbles the padding; one in the block before flips the same bit of it (CBC carries
// damage one block on); further back the padding deciphers as it should.
TEST(DecryptionRun, ADamagedEndIsFoundAndDamageElsewhereIsNot) {
  const std::string plain = Pattern(1000, 18);  // 8 bytes of padding: the whole last block
  FakeOs os;
  os.PutFile("p", plain);
  ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "p", "c"}).exit_code, 0);
  const std::string cipher = *os.FileBytes("c");
  const std::size_t body = cipher.size() - 16;
  const struct {
    std::size_t back;  // the changed byte, counted back from the body's end
    int exit_code;
  } cases[] = {{1, 254}, {5, 254}, {8, 254}, {9, 254}, {16, 254}, {17, 0}, {body, 0}};
  for (const auto& c : cases) {
    std::string damaged = cipher;
    damaged[body - c.back] = static_cast<char>(damaged[body - c.back] ^ 0x10);
    os.PutFile("d", damaged);
    os.PutFile("existing", "as it was");
    EXPECT_EQ(RunTool(os, kQsh386, {"D", kKey, "d", "existing"}).exit_code, c.exit_code) << c.back;
    const std::string got = *os.FileBytes("existing");
    if (c.exit_code == 0) {
      EXPECT_NE(got, plain) << c.back << ": unfound damage, garbage in place of the plain file";
    } else {
      EXPECT_EQ(got, "as it was") << c.back;
    }
  }
}

TEST(Runs, OutputNamingTheInputWorksInPlace) {
  const std::string plain = Pattern(50000, 3);
  struct Case {
    std::string input;
    std::vector<std::string> output;  // empty: the default name
  } const cases[] = {
      {"X.QSX", {}},  // the default name is the input itself
      {"X.QSX", {"./X.QSX"}},
      {"X.QSX", {"../work/X.QSX"}},
      {"X.QSX", {"hard-link"}},
  };
  for (const auto* build : kBuilds) {
    for (const auto& c : cases) {
      FakeOs os;
      os.PutFile(c.input, plain);
      os.Link(c.input, "hard-link");
      std::vector<std::string> e{"E", kKey, c.input};
      e.insert(e.end(), c.output.begin(), c.output.end());
      ASSERT_EQ(RunTool(os, *build, e).exit_code, 0);
      const std::string target = c.output.empty() ? c.input : c.output[0];
      EXPECT_EQ(*os.FileBytes(target), ModelCipherFile(os, kKey, plain, "QSX"));
      std::vector<std::string> d{"D", kKey, target};
      d.insert(d.end(), c.output.begin(), c.output.end());
      if (c.output.empty()) d = {"D", kKey, c.input};  // restores X.QSX: in place again
      ASSERT_EQ(RunTool(os, *build, d).exit_code, 0);
      EXPECT_EQ(*os.FileBytes(target), plain);
      for (const auto& name : os.FileNames()) {
        EXPECT_EQ(name.find(".qsh-"), std::string::npos) << name;
      }
    }
  }
}

TEST(Runs, InPlaceFailuresLeaveTheInputAlone) {
  const std::string plain = Pattern(100000, 5);
  struct Case {
    std::string_view what;
    IoOp op;
    std::string about;  // the failing call is the occurrence-th of op about this
    int occurrence;
    int exit_code;
  } const cases[] = {
      {"second write fails", IoOp::kWrite, "", 2, 101},
      {"read fails", IoOp::kRead, "", 2, 100},
      {"truncate fails", IoOp::kTruncate, "", 1, 5},
      {"rename fails", IoOp::kRename, "", 1, 5},
      // The front end's test of the input closes it first.
      {"the input's close fails", IoOp::kClose, "/work/X.QSX", 2, 6},
  };
  for (const auto& c : cases) {
    for (std::string mode : {"E", "D"}) {
      SCOPED_TRACE(std::string(c.what) + " " + mode);
      FakeOs os;
      os.PutFile("X.QSX", plain);
      if (mode == "D") {
        ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "X.QSX"}).exit_code, 0);
      }
      const std::string input = *os.FileBytes("X.QSX");
      FakeOs clean;
      clean.PutFile("X.QSX", input);
      ASSERT_EQ(RunTool(clean, kQsh386, {mode, kKey, "X.QSX"}).exit_code, 0);
      const int nth = clean.CallOf(c.op, c.about, c.occurrence);
      if (mode == "E" && c.op == IoOp::kTruncate) {
        EXPECT_EQ(nth, 0) << "enciphering never truncates";
        continue;
      }
      ASSERT_GT(nth, 0);
      os.calls.clear();
      os.faults = {{c.op, nth, static_cast<platform::IoCode>(c.exit_code)}};
      const auto r = RunTool(os, kQsh386, {mode, kKey, "X.QSX"});
      EXPECT_EQ(r.exit_code, c.exit_code);
      EXPECT_EQ(*os.FileBytes("X.QSX"), input);
      EXPECT_EQ(os.FileNames(), std::vector<std::string>{"/work/X.QSX"});
    }
  }
}

TEST(Runs, OpenAndCreateFailuresStopWithTheirCode) {
  struct Case {
    std::string mode;
    FakeOs::Fault fault;
  } const cases[] = {
      {"E", {IoOp::kOpen, 2, 5}},  // the run's own open, after the front end's test
      {"E", {IoOp::kCreate, 1, 5}},
      {"D", {IoOp::kOpen, 2, 4}},
      {"D", {IoOp::kCreate, 1, 150}},
  };
  for (const auto& c : cases) {
    FakeOs os;
    os.PutFile("in", Pattern(20));
    ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "in", "in.qsx"}).exit_code, 0);
    const std::string input = c.mode == "E" ? "in" : "in.qsx";
    const std::string before = *os.FileBytes(input);
    os.calls.clear();
    os.faults = {c.fault};
    const auto r = RunTool(os, kQsh86, {c.mode, kKey, input, "out"});
    EXPECT_EQ(r.exit_code, c.fault.code);
    EXPECT_EQ(StopLines(r.console), "\r\nPlease correct the problem and try again...\r\n" +
                                        HaltReport(c.fault.code, trap::ErrorText(c.fault.code)));
    EXPECT_FALSE(os.FileBytes("out"));
    EXPECT_EQ(*os.FileBytes(input), before);
    EXPECT_EQ(os.OpenHandles(), 0);
  }
}

// An existing file is replaced only by a complete result: until then, and on every failure,
// it stays as it was, and a file the user may not write is refused before any work.
TEST(Runs, AnExistingOutputIsReplacedOnlyWhole) {
  const std::string plain = Pattern(100000, 12);
  for (const std::string mode : {"E", "D"}) {
    SCOPED_TRACE(mode);
    FakeOs os;
    os.PutFile("p", plain);
    ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "p", "c"}).exit_code, 0);
    const std::string input = mode == "E" ? "p" : "c";

    os.PutFile("locked", "old", 0444);
    auto r = RunTool(os, kQsh386, {mode, kKey, input, "locked"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(StopLines(r.console), "\r\nPlease correct the problem and try again...\r\n" +
                                        HaltReport(5, trap::ErrorText(5)));
    EXPECT_EQ(*os.FileBytes("locked"), "old");

    // The disk fills up: the old file is whole, and nothing else is left.
    os.PutFile("older", "an older file");
    os.disk_space = 0;
    r = RunTool(os, kQsh386, {mode, kKey, input, "older"});
    os.disk_space = -1;
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(*os.FileBytes("older"), "an older file");
    EXPECT_EQ(os.FileNames(),
              (std::vector<std::string>{"/work/c", "/work/locked", "/work/older", "/work/p"}));
    EXPECT_EQ(os.OpenHandles(), 0);
  }
}

// A device cannot be cut afterwards: D gives it exactly the plain bytes, and both builds end
// as after any other run.
TEST(DecryptionRun, ADeviceGetsExactlyThePlainBytes) {
  for (std::size_t length :
       {0u, 10u, kChunkBytes - 8, kChunkBytes - 7, kChunkBytes - 6, kChunkBytes, 100000u}) {
    const std::string plain = Pattern(length, 13);
    for (const auto* build : kBuilds) {
      FakeOs os;
      os.PutFile("p", plain);
      ASSERT_EQ(RunTool(os, *build, {"E", kKey, "p", "c"}).exit_code, 0);
      os.AddDevice("/dev/sink", false);
      const auto r = RunTool(os, *build, {"D", kKey, "c", "/dev/sink"});
      EXPECT_EQ(r.exit_code, 0) << length;
      EXPECT_TRUE(r.console.ends_with("\r\n/dev/sink written!\r\n")) << length;
      EXPECT_TRUE(*os.FileBytes("/dev/sink") == plain) << length;
    }
  }
}

// The console with the error report's address taken out.
std::string WithoutAddress(std::string console) {
  const std::size_t at = console.find("Address = ");
  if (at != std::string::npos) console.erase(at, console.find('\r', at) - at);
  return console;
}

// A file as the output has its reads and writes made beside the rounds (the next buffer read,
// the last one written while they run); a device has them in turn. Whatever fails, and
// wherever, the run must end as the device's run ends: the same console, exit code and written
// bytes. The file is long enough that the rounds run on lane threads from the sixteenth pass,
// where this machine has them.
TEST(Runs, AFileAsTheOutputEndsEveryFailureAsADeviceDoes) {
  const std::string plain = Pattern(40 * kChunkBytes + 1234, 5);
  std::string cipher;
  {
    FakeOs os;
    os.PutFile("in", plain);
    ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "in", "c"}).exit_code, 0);
    cipher = *os.FileBytes("c");
  }
  struct Failure {
    IoOp op;
    int pass;  // the failing call is this pass's (1: the first); 0: the run's last of op
    platform::IoCode code;
    bool shrinks = false;  // the read finds the input shorter instead
    int read_too = 0;      // the read of this pass fails with 100 as well
  } const failures[] = {
      {IoOp::kRead, 1, 100},
      {IoOp::kRead, 2, 100},
      {IoOp::kRead, 18, 100},
      {IoOp::kRead, 0, 100},
      {IoOp::kWrite, 1, 101},
      {IoOp::kWrite, 17, 101},
      {IoOp::kWrite, 41, 101},
      {IoOp::kConsole, 20, 160},
      {IoOp::kRead, 2, 0, true},
      {IoOp::kRead, 25, 0, true},
      {IoOp::kRead, 0, 0, true},
      // A write that fails comes before a read made ahead of it that fails too.
      {IoOp::kWrite, 17, 101, false, 19},
      {IoOp::kWrite, 40, 101, false, 41},
  };
  for (const auto* build : kBuilds) {
    for (const std::string mode : {"E", "D"}) {
      const std::string input = mode == "E" ? "in" : "in.qsx";
      auto prepare = [&](FakeOs& os, bool device) {
        os.PutFile(input, mode == "E" ? plain : cipher);
        if (device) os.AddDevice("/work/out", false);
      };
      // Where each pass's calls are, from a clean run in turn: its read is the input's read
      // after the pass's start, its write the output's pass-th, its progress line its own.
      FakeOs clean;
      prepare(clean, true);
      ASSERT_EQ(RunTool(clean, *build, {mode, kKey, input, "out"}).exit_code, 0);
      const int first_pass_read = clean.CallOf(IoOp::kRead, "/work/" + input, mode == "E" ? 2 : 3);
      for (const Failure& f : failures) {
        int nth = 0;
        if (f.op == IoOp::kRead) {
          nth = f.pass == 0 ? clean.calls[IoOp::kRead] : first_pass_read + f.pass - 1;
        } else if (f.op == IoOp::kWrite) {
          nth = clean.CallOf(IoOp::kWrite, "/work/out", f.pass);
        } else {
          nth = clean.CallOf(IoOp::kConsole, "Pass " + std::to_string(f.pass) + " of");
        }
        ASSERT_GT(nth, 0);
        auto run = [&](bool device) {
          FakeOs os;
          prepare(os, device);
          if (f.shrinks) {
            os.change_at_read = FakeOs::ReadChange{nth, 3 * kChunkBytes};
          } else {
            os.faults = {{f.op, nth, f.code}};
          }
          if (f.read_too > 0)
            os.faults.push_back({IoOp::kRead, first_pass_read + f.read_too - 1, 100});
          const auto r = RunTool(os, *build, {mode, kKey, input, "out"});
          return std::make_pair(r, os.FileBytes("out").value_or("<gone>"));
        };
        const auto [in_turn, device_bytes] = run(true);
        const auto [beside, file_bytes] = run(false);
        const std::string what = mode + " " + std::string(build->program_name) + ", op " +
                                 std::to_string(static_cast<int>(f.op)) + " of pass " +
                                 std::to_string(f.pass) + (f.shrinks ? " shrinks" : "");
        EXPECT_NE(in_turn.exit_code, 0) << what;
        EXPECT_EQ(beside.exit_code, in_turn.exit_code) << what;
        // The report's address is the failing call's, whose code a compiler may lay out apart
        // for a device's writes and a file's.
        EXPECT_EQ(WithoutAddress(beside.console), WithoutAddress(in_turn.console)) << what;
        // A run that finds its input changed removes the file it made; a device keeps what it
        // was given.
        if (file_bytes != "<gone>") {
          EXPECT_TRUE(file_bytes == device_bytes) << what;
        }
      }
    }
  }
}

TEST(Runs, DiskFullStopsWith101AndKeepsThePartialFile) {
  struct Case {
    std::int64_t space;  // beyond the input's own bytes
    std::string progress;
  } const cases[] = {
      {0, ""},
      {20000, ""},
      {kChunkBytes, "Pass 1 of 3\r"},
      {95000, "Pass 1 of 3\rPass 2 of 3\r"},
      {100010, "Pass 1 of 3\rPass 2 of 3\rPass 3 of 3\r\r\n"},  // in the trailer
  };
  for (const auto* build : kBuilds) {
    for (const auto& c : cases) {
      FakeOs os;
      const std::string plain = Pattern(100000);
      os.PutFile("big", plain);
      os.disk_space = static_cast<std::int64_t>(plain.size()) + c.space;
      const auto r = RunTool(os, *build, {"E", kKey, "big", "big.qsx"});
      EXPECT_EQ(r.exit_code, 101);
      // The stop ends the console line, also when the run had ended it already.
      EXPECT_EQ(StopLines(r.console), c.progress + "\r\n" +
                                          "\r\nUnable to write Disk: Check for Disk Full...\r\n" +
                                          HaltReport(101, "Disk write error "))
          << c.space;
      EXPECT_EQ(os.FileBytes("big.qsx")->size(), static_cast<std::size_t>(c.space));
      EXPECT_EQ(*os.FileBytes("big"), plain);
      EXPECT_EQ(os.OpenHandles(), 0);
    }
  }
}

TEST(Runs, ShortWritesAreContinued) {
  const std::string plain = Pattern(100000, 9);
  FakeOs os;
  os.PutFile("p", plain);
  os.max_write = 1000;
  ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "p", "c"}).exit_code, 0);
  EXPECT_EQ(*os.FileBytes("c"), ModelCipherFile(os, kKey, plain, "   "));
  ASSERT_EQ(RunTool(os, kQsh386, {"D", kKey, "c", "q"}).exit_code, 0);
  EXPECT_EQ(*os.FileBytes("q"), plain);
}

TEST(Runs, OtherIoFailuresGetTheFramedReport) {
  struct Case {
    std::string mode;
    IoOp op;
    std::string about;  // the failing call is the occurrence-th of op about this
    int occurrence;
    platform::IoCode code;
  } const cases[] = {
      {"E", IoOp::kSize, "/work/in", 1, 6},
      {"E", IoOp::kRead, "/work/in", 1, 100},
      {"E", IoOp::kWrite, "/work/out", 1, 101},
      {"E", IoOp::kClose, "/work/in", 2, 6},  // the run's own, after the front end's test
      {"D", IoOp::kSeek, "/work/in.qsx", 1, 156},
      {"D", IoOp::kRead, "/work/in.qsx", 2, 100},
      {"D", IoOp::kTruncate, "/work/out", 1, 5},
      {"D", IoOp::kConsole, "Pass 1 of", 1, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.about);
    FakeOs os;
    os.PutFile("in", Pattern(50000));
    ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "in", "in.qsx"}).exit_code, 0);
    const std::string input = c.mode == "E" ? "in" : "in.qsx";
    const std::string before = *os.FileBytes(input);
    FakeOs clean;
    clean.PutFile(input, before);
    ASSERT_EQ(RunTool(clean, kQsh386, {c.mode, kKey, input, "out"}).exit_code, 0);
    const int nth = clean.CallOf(c.op, c.about, c.occurrence);
    ASSERT_GT(nth, 0);
    os.calls.clear();
    os.faults = {{c.op, nth, c.code}};
    const auto r = RunTool(os, kQsh386, {c.mode, kKey, input, "out"});
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_NE(r.console.find("     Code = " + std::to_string(c.code) + " "), std::string::npos);
    EXPECT_EQ(r.console.find(" written!"), std::string::npos);
    EXPECT_EQ(*os.FileBytes(input), before);
  }
}

TEST(Runs, ModesOfTheFilesTheyMakeAndReplace) {
  struct Case {
    std::string what;
    std::vector<std::string> args;        // the input is in.dat (plain) or in.qsx (cipher)
    std::optional<std::uint32_t> before;  // the output's mode before, if it exists
    std::string output;
    std::uint32_t after;
  } const cases[] = {
      {"E makes a new cipher file as every file",
       {"E", kKey, "in.dat", "c.qsx"},
       {},
       "c.qsx",
       0644},
      {"E replaces an existing file, keeping its mode",
       {"E", kKey, "in.dat", "c.qsx"},
       0600,
       "c.qsx",
       0600},
      {"D makes a new plain file for its owner only",
       {"D", kKey, "in.qsx", "p.dat"},
       {},
       "p.dat",
       0600},
      {"D replaces an existing file, keeping its mode",
       {"D", kKey, "in.qsx", "p.dat"},
       0664,
       "p.dat",
       0664},
      {"D in place keeps the cipher file's mode",
       {"D", kKey, "in.qsx", "in.qsx"},
       0600,
       "in.qsx",
       0600},
      {"E in place keeps the plain file's mode",
       {"E", kKey, "in.dat", "in.dat"},
       0640,
       "in.dat",
       0640},
      {"D in place, a world-readable cipher file",
       {"D", kKey, "in.qsx", "in.qsx"},
       0644,
       "in.qsx",
       0644},
  };
  for (const bool unnamed : {false, true}) {
    for (const auto& c : cases) {
      FakeOs os;
      os.unnamed_temp_files = unnamed;
      os.PutFile("in.dat", Pattern(5000));
      ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "in.dat", "in.qsx"}).exit_code, 0);
      if (c.before) {
        if (!os.FileBytes(c.output)) os.PutFile(c.output, "old");
        os.PutFile(c.output, *os.FileBytes(c.output), *c.before);
      } else {
        ASSERT_FALSE(os.FileBytes(c.output));
      }
      os.replaced.clear();
      ASSERT_EQ(RunTool(os, kQsh386, c.args).exit_code, 0) << c.what;
      EXPECT_EQ(os.FileMode(c.output), c.after) << c.what;
      // An existing file, the input or another, is replaced in one durable step by a
      // temporary file that has a name only where the system has no unnamed ones.
      const bool replaces = c.before.has_value();
      EXPECT_EQ(os.replaced.size(), replaces ? 1u : 0u) << c.what;
      if (replaces) {
        EXPECT_EQ(os.replaced[0].starts_with(" -> "), unnamed) << os.replaced[0];
      }
    }
  }
}

TEST(Runs, AnInputThatShrinksWhileReadStopsTheRunAndLeavesNoOutput) {
  const std::string plain = Pattern(100000, 4);
  FakeOs maker;
  maker.PutFile("p", plain);
  ASSERT_EQ(RunTool(maker, kQsh386, {"E", kKey, "p", "c"}).exit_code, 0);
  const std::string cipher = *maker.FileBytes("c");
  struct Case {
    std::string what;
    std::string mode;
    int nth;  // the run's read at which the input shrinks (the front end reads nothing)
    std::int64_t size;
  } const cases[] = {
      {"E, first chunk", "E", 1, 1000},     {"E, second chunk", "E", 2, 60000},
      {"E, the rest", "E", 3, 99999},       {"E, emptied", "E", 1, 0},
      {"D, the trailer", "D", 1, 50},       {"D, a chunk", "D", 2, 30000},
      {"D, the last pass", "D", 4, 100000},
  };
  for (const auto* build : kBuilds) {
    for (const bool in_place : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(c.what + (in_place ? " in place" : "") + " " +
                     std::string(build->program_name));
        FakeOs os;
        os.PutFile("X.QSX", c.mode == "E" ? plain : cipher);
        os.PutFile("out", "an older file of that name");
        os.change_at_read = FakeOs::ReadChange{c.nth, c.size};
        std::vector<std::string> args{c.mode, kKey, "X.QSX", in_place ? "X.QSX" : "out"};
        const auto r = RunTool(os, *build, args);
        EXPECT_EQ(r.exit_code, 100);
        EXPECT_TRUE(
            r.console.ends_with("\r\n\r\nFile X.QSX changed while it was read! Aborting...\r\n" +
                                HaltReport(100, "Disk read error ")))
            << StopLines(r.console);
        EXPECT_EQ(r.console.find(" written!"), std::string::npos);
        // Nothing made from it stands: no temporary file, and the older file of the output's
        // name as it was; the input as it now is.
        EXPECT_EQ(os.FileNames(), (std::vector<std::string>{"/work/X.QSX", "/work/out"}));
        EXPECT_EQ(*os.FileBytes("out"), "an older file of that name");
        EXPECT_EQ(os.FileBytes("X.QSX")->size(), static_cast<std::size_t>(c.size));
        EXPECT_EQ(os.OpenHandles(), 0);
      }
    }
  }
}

TEST(Runs, AnInputThatGrowsIsEncipheredAsItWasAtTheStart) {
  for (const int nth : {1, 2, 3}) {
    const std::string plain = Pattern(100000, 8);
    FakeOs os;
    os.PutFile("grows", plain);
    os.change_at_read = FakeOs::ReadChange{nth, 150000};
    ASSERT_EQ(RunTool(os, kQsh386, {"E", kKey, "grows", "c"}).exit_code, 0) << nth;
    EXPECT_EQ(*os.FileBytes("c"), ModelCipherFile(os, kKey, plain, "   ")) << nth;
  }
}

}  // namespace
}  // namespace qsh
