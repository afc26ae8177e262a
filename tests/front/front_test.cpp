/*
 * Runs the tools' front end against a simulated system and checks what a user gets from a command
 * line: screens, exit codes, the order of console lines, and how the key is read and forgotten. A
 * test puts files, a clock time, a console form or faults into a FakeOs, has RunTool run a profile
 * with the argument words, then reads the outcome and the state left in the FakeOs. Files stay
 * there between runs, so one run can decipher what an earlier one enciphered. ExpectedBanner and
 * ExpectedHelp build the awaited screens from text held here, so a changed screen must be changed
 * here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/profiles.h"
#include "container/format.h"
#include "front/front.h"
#include "front/screens.h"
#include "qsh_settings.h"
#include "support/fake_os.h"
#include "support/program.h"

namespace qsh {
namespace {

using app::kQsh386;
using app::kQsh86;
using testing::Cp437;
using testing::FakeOs;
using testing::RunTool;

// The screens as the tool must write them, kept apart from the tool's own tables.
const char* const kExpectedHelp[] = {
    "╒═════════════════════════════════════════════════════════════╕",
    "│ ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒  Quiltshroud v1.6 Help  ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ │",
    "├─────────────────────────────────────────────────────────────┤",
    "│        QSH-x86 (E|?|D) <Key> <InputFile> [<OutputFile>]     │",
    "│                 │ │ │                          │            │",
    "│      Encrypt ───┘ │ └─── Decrypt           Optional!        │",
    "│                Options                                      │",
    "├─────────────────────────── Notes ───────────────────────────┤",
    "│ For Best Protection Use LONG Keys, using '_' as spaces!     │",
    "│  Cipher files are NOT compressable :: Do it BEFORE EnCrypt! │",
    "│   Default extension is 'QSX' :: Original extension is saved │",
    "╘═════════════════════════════════════════════════════════════╛",
    "                                                               ",
    "    Example          Mode        Key         File              ",
    "    ~~~~~~~           |           |            |               ",
    " C:\\SECRET>  QSH-CBC  E  Long_Phrase_Here  myfile.txt  <Enter> ",
};

// The credit is padded with blanks, or cut, to 55 characters: with four characters of frame on
// each side the middle line is 4 + 55 + 4 = 63 wide, like its neighbours. A longer credit loses
// its end without notice.
std::string ExpectedBanner() {
  std::string credit(settings::kCredit);
  credit.resize(55, ' ');
  std::string out = "\r\n";
  for (const std::string& line :
       {std::string(":::::::::::::: Quilt-Shroud CRYPT-Utility v1.6e  ::::::::::::::"),
        "::  " + credit + "  ::",
        std::string(":::::::::::: PROTECTS your FILES, and your PRIVACY ::::::::::::")}) {
    out += "\t" + line + "\r\n";
  }
  return out;
}

// A box character takes three bytes in the UTF-8 source and one after Cp437, which brings a drawn
// line to 63 bytes. The tab and CR LF are added here because the front end's tables hold the bare
// lines.
std::string ExpectedHelp() {
  std::string out = "\r\n";
  for (const char* line : kExpectedHelp) out += "\t" + Cp437(line) + "\r\n";
  return out;
}

// size() counts bytes, so 63 also shows that the tables are in a one-byte code page; UTF-8 boxes
// would come out longer.
TEST(Screens, EveryLineIsSixtyThreeCharactersWithThePointersInPlace) {
  for (std::string_view line : front::kBanner) EXPECT_EQ(line.size(), 63u);
  for (std::string_view line : front::kHelp) EXPECT_EQ(line.size(), 63u);
  const std::string_view usage = front::kHelp[3], marks = front::kHelp[4];
  // Positions counted from 1 within the line.
  EXPECT_EQ(usage[18], 'E');
  EXPECT_EQ(usage[20], '?');
  EXPECT_EQ(usage[22], 'D');
  // Here pos counts from 1 while the indexes above count from 0, so pointer 19 is marks[18],
  // straight below the E at usage[18]. Pointer 50 is index 49, inside "OutputFile", which fills 45
  // to 54.
  for (int pos : {19, 21, 23, 50}) EXPECT_EQ(marks[pos - 1], '\xB3') << pos;
  EXPECT_EQ(usage.substr(45, 10), "OutputFile");
  const std::string_view heads = front::kHelp[13], pipes = front::kHelp[14];
  const std::string_view example = front::kHelp[15];
  // The same columns in the example: 23 is index 22, the E of the command; 35 falls within the key
  // and 48 within the file name.
  for (int pos : {23, 35, 48}) EXPECT_EQ(pipes[pos - 1], '|') << pos;
  EXPECT_EQ(example[22], 'E');
  EXPECT_EQ(heads.substr(4, 7), "Example");
  EXPECT_EQ(pipes.substr(4, 7), "~~~~~~~");
}

// Only a mode of exactly E or D with a key and a file goes on to work. "Encrypt" becomes "Enc" by
// the mode rules and so gets the help screen. Mode "x" with an absent file ends with 0, not 2,
// because the mode is judged before the file is looked for.
TEST(FrontEnd, HelpScreenPathsWriteBannerAndHelpAndEndWithZero) {
  const std::vector<std::vector<std::string>> command_lines = {
      {},
      {"?"},
      {"E"},
      {"E", "key"},
      {"D", "key"},
      {"Encrypt", "key", "file"},
      {"DE", "key", "file"},
      {"E1", "key", "file"},
      {"EX", "key", "file"},
      {"x", "key", "no-such-file"},
      {"E", "", "file"},
      {"", "key", "file"},
  };
  for (const auto* profile : {&kQsh386, &kQsh86}) {
    for (const auto& args : command_lines) {
      FakeOs os;
      os.PutFile("file", "content");
      const auto outcome = RunTool(os, *profile, args);
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.console, ExpectedBanner() + ExpectedHelp())
          << profile->program_name << " " << args.size();
      EXPECT_EQ(os.calls[platform::IoOp::kOpen], 0) << "the help path tests no file";
    }
  }
}

// The first letter is made a capital, the rest keeps its case ("de" gives "De"), and the word is
// cut to three characters ("encrypt" gives "Enc"). A first byte outside ASCII stays as it is.
TEST(FrontEnd, ModeRules) {
  struct Case {
    std::string_view argument, mode;
  } const cases[] = {
      {"e", "E"}, {"d", "D"}, {"E", "E"},         {"Enc", "Enc"}, {"encrypt", "Enc"},
      {"?", "?"}, {"", ""},   {"\xE9x", "\xE9x"}, {"de", "De"},
  };
  for (const Case& c : cases) EXPECT_EQ(front::ModeOf(c.argument), c.mode) << c.argument;
}

// A missing file ends with 2 and a missing directory on the way to it with 3. A directory named as
// the input is reported like a missing file, also with 2.
TEST(FrontEnd, MissingInputEndsWithTheOpensResult) {
  struct Case {
    std::string name;
    int exit_code;
  } const cases[] = {{"no-such-file.txt", 2}, {"missing-dir/file.txt", 3}, {"adir", 2}};
  for (const auto* profile : {&kQsh386, &kQsh86}) {
    for (const Case& c : cases) {
      FakeOs os;
      os.AddDir("adir");
      const auto outcome = RunTool(os, *profile, {"e", "key", c.name});
      EXPECT_EQ(outcome.exit_code, c.exit_code) << c.name;
      EXPECT_EQ(outcome.console,
                ExpectedBanner() + "\r\nFile " + c.name + " does not exist! Aborting...\r\n");
      EXPECT_TRUE(os.FileNames().empty());
    }
  }
}

// The empty fourth argument counts as no output name, so the default NOTES.QSX is used, and the
// fifth is ignored. Time fields carry no leading zeros.
TEST(FrontEnd, CompleteRunWritesItsLinesInOrder) {
  FakeOs os;
  os.PutFile("NOTES.TXT", "ten bytes!");
  os.time = {9, 5, 3, 7};
  const auto outcome = RunTool(os, kQsh86, {"E", "Long_Phrase_Here", "NOTES.TXT", "", "extra"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.console, ExpectedBanner() +
                                 "\r\nInitializing key\r\n9:5:3:7\r\nPass 1 of 1\r\r\n"
                                 "9:5:3:7\r\nNOTES.QSX written!\r\n");
  ASSERT_TRUE(os.FileBytes("NOTES.QSX"));
  // 10 bytes of text gain 6 of padding to reach 16, and the 16-byte trailer makes 32.
  EXPECT_EQ(os.FileBytes("NOTES.QSX")->size(), 32u);
}

// Standard output named as the output (here a file opened for appending): the result is
// appended through it, alone, and every console line goes to standard error. Another name
// for a run's output, or a help screen, leaves the console where it is.
TEST(FrontEnd, StandardOutputAsTheOutputTakesTheResultAlone) {
  for (const char* name : {"log", "/dev/stdout"}) {
    FakeOs os;
    os.PutFile("NOTES.TXT", "ten bytes!");
    RunTool(os, kQsh386, {"E", "Long_Phrase_Here", "NOTES.TXT"});
    os.PutFile("log", "old lines\n");
    // With this link both names in the loop lead to the file behind standard output, so it must be
    // recognised by the file reached, not by the spelling.
    os.Symlink("/work/log", "/dev/stdout");
    os.standard_output = "/work/log";
    os.console.clear();
    const auto outcome = RunTool(os, kQsh386, {"D", "Long_Phrase_Here", "NOTES.QSX", name});
    EXPECT_EQ(outcome.exit_code, 0) << os.errors;
    EXPECT_EQ(outcome.console, "") << name;
    EXPECT_EQ(os.FileBytes("log"), "old lines\nten bytes!") << name;
    EXPECT_TRUE(os.errors.starts_with(ExpectedBanner())) << name;
    EXPECT_TRUE(os.errors.ends_with(std::string(name) + " written!\r\n")) << os.errors;
    EXPECT_TRUE(os.replaced.empty());
  }
  // Mode X ends in the help screen, so naming standard output as the fourth word must not move the
  // console to standard error.
  FakeOs os;
  os.PutFile("NOTES.TXT", "ten bytes!");
  os.PutFile("log", "old lines\n");
  os.standard_output = "/work/log";
  const auto help = RunTool(os, kQsh386, {"X", "Long_Phrase_Here", "NOTES.TXT", "log"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.console.starts_with(ExpectedBanner()));
  EXPECT_EQ(os.errors, "");
}

// Equal files for 60 and 56 characters show the cut; the 55-character key must differ, or a cut
// made too early would pass unseen. Comparing whole files works because the same key and text give
// the same cipher bytes.
TEST(FrontEnd, KeyIsCutToFiftySixCharacters) {
  const std::string key60 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  auto encipher = [](const std::string& key) {
    FakeOs os;
    os.PutFile("plain", std::string(100, 'p'));
    EXPECT_EQ(RunTool(os, kQsh386, {"E", key, "plain", "out"}).exit_code, 0);
    return *os.FileBytes("out");
  };
  EXPECT_EQ(encipher(key60), encipher(key60.substr(0, 56)));
  EXPECT_NE(encipher(key60.substr(0, 56)), encipher(key60.substr(0, 55)));
  EXPECT_NE(encipher("Key_Phrase"), encipher("key_phrase"));
}

// A key typed in UTF-8 is taken as the code page 437 bytes a DOS console delivered for it,
// before it is cut to its 56 characters; a key with a character beyond code page 437 is used as
// given, all of it.
TEST(FrontEnd, KeyTypedInUtf8IsTheDosConsolesBytes) {
  auto encipher = [](const std::string& key) {
    FakeOs os;
    os.PutFile("plain", std::string(100, 'p'));
    EXPECT_EQ(RunTool(os, kQsh386, {"E", key, "plain", "out"}).exit_code, 0);
    return *os.FileBytes("out");
  };
  // Letters and a's with umlaut by turns: ä is two bytes in UTF-8, one in code page 437.
  auto mixed = [](const char* umlaut, int characters) {
    std::string out;
    for (int i = 0; i < characters; ++i) {
      out += i % 2 ? std::string(umlaut) : std::string(1, static_cast<char>('a' + i % 26));
    }
    return out;
  };
  EXPECT_EQ(encipher("P\xC3\xA4ssword"), encipher("P\x84ssword"));
  // 60 characters are 90 bytes in UTF-8. Cutting before converting would keep 56 bytes, only 37
  // characters and half an ä, so equality here proves that the conversion comes first.
  EXPECT_EQ(encipher(mixed("\xC3\xA4", 60)), encipher(mixed("\x84", 56)));
  EXPECT_NE(encipher(mixed("\xC3\xA4", 60)), encipher(mixed("\x84", 55)));
  // If the ä were converted by itself, both keys would be the same bytes. They must differ, since
  // one character outside the code page leaves the whole key unconverted.
  EXPECT_NE(encipher("\xE2\x82\xAC\xC3\xA4"), encipher("\xE2\x82\xAC\x84"));  // € is not in it
}

TEST(FrontEnd, TheKeyLeavesTheArgumentMemoryBeforeAnyFileIsOpened) {
  const std::string key = "Secret_Key_Text_That_Is_Long_Enough_To_Live_On_The_Heap_!!";
  // As many zero bytes as the key has: the argument is overwritten in place at full length. The
  // key has 58 characters, so the wipe must also reach the two beyond the 56 that are used.
  const std::string gone(key.size(), '\0');
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } const cases[] = {
      {{"E", key, "plain", "out"}, 0},
      {{"D", key, "missing"}, 2},
      {{"X", key, "plain"}, 0},  // the help screen
      {{"e", key, "plain", "/no/such/dir/out"}, 3},
  };
  for (const auto& c : cases) {
    FakeOs os;
    os.PutFile("plain", std::string(100, 'p'));
    EXPECT_EQ(RunTool(os, kQsh386, c.args).exit_code, c.exit_code);
    ASSERT_EQ(os.argument_memory.size(), c.args.size());
    EXPECT_EQ(os.argument_memory[1], gone);
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      if (i != 1) {
        EXPECT_EQ(os.argument_memory[i], c.args[i]) << "only the key is forgotten";
      }
    }
    // The help case opens no file, so it has no record of the arguments at a first open.
    if (!os.arguments_at_first_open.empty()) {
      EXPECT_EQ(os.arguments_at_first_open[1], gone);
    }
  }
}

// The peak of locked memory must reach 56 + 452 + 4096 = 4604 bytes plus one chunk. Wiping has to
// come before unlocking, because unlocked memory may be written to swap with the key still in it.
TEST(FrontEnd, KeyTextScheduleAndBufferAreLockedDuringARunAndWipedAfter) {
  for (const auto* profile : {&kQsh386, &kQsh86}) {
    FakeOs os;
    os.PutFile("plain", std::string(100000, 'p'));
    EXPECT_EQ(RunTool(os, *profile, {"E", "Long_Phrase_Here", "plain", "c"}).exit_code, 0);
    EXPECT_EQ(RunTool(os, *profile, {"D", "Long_Phrase_Here", "c", "q"}).exit_code, 0);
    // The key text (56), the subkeys (18 used of 113 words), the boxes (4 KiB), the buffer.
    EXPECT_GE(os.most_locked, 56u + 113 * 4 + 4096 + container::kChunkBytes);
    EXPECT_TRUE(os.locked.empty());
    EXPECT_EQ(os.unwiped_unlocks, 0);
  }
}

TEST(FrontEnd, UnwritableConsoleEndsWithNonZeroCode) {
  for (const auto* profile : {&kQsh386, &kQsh86}) {
    FakeOs os;
    // Faults on the first 100 console writes also stop the error report, so the exit code alone
    // tells of the failure.
    for (int i = 1; i <= 100; ++i) os.faults.push_back({platform::IoOp::kConsole, i, 101});
    const auto outcome = RunTool(os, *profile, {});
    EXPECT_EQ(outcome.exit_code, 101);
    EXPECT_EQ(outcome.console, "");
  }
}

TEST(FrontEnd, ConsoleFailingMidScreenGetsTheFramedReport) {
  FakeOs clean;
  RunTool(clean, kQsh386, {});
  // A clean run finds which console write carries the banner's second line. The fault then hits
  // that write alone, so the report written after it still gets through.
  const int banner_line_2 = clean.CallOf(platform::IoOp::kConsole, "::  Quilt-Shroud Project");
  ASSERT_GT(banner_line_2, 0);
  FakeOs os;
  os.faults.push_back({platform::IoOp::kConsole, banner_line_2, 101});
  const auto outcome = RunTool(os, kQsh386, {});
  EXPECT_EQ(outcome.exit_code, 101);
  EXPECT_NE(outcome.console.find("    Error = Disk write error            \r\n"),
            std::string::npos);
  EXPECT_EQ(outcome.console.find("Runtime error"), std::string::npos);
  EXPECT_EQ(outcome.console.find("Quiltshroud v1.6 Help"), std::string::npos);
}

TEST(FrontEnd, Utf8TerminalShowsTheBoxesAsDrawnAndNamesAsTyped) {
  FakeOs os;
  os.console_form = platform::ConsoleText::kUtf8;
  std::string help = "\r\n";
  for (const char* line : kExpectedHelp) help += std::string("\t") + line + "\r\n";
  EXPECT_EQ(RunTool(os, kQsh386, {"?"}).console, ExpectedBanner() + help);

  const std::string name = "r\xC3\xA9sum\xC3\xA9.txt";  // résumé.txt in UTF-8
  EXPECT_EQ(RunTool(os, kQsh386, {"E", "k", name}).console,
            ExpectedBanner() + "\r\nFile " + name + " does not exist! Aborting...\r\n");
}

// Redirected on Windows: code page 437 throughout, as the DOS console wrote it; a name whose
// characters are not all in code page 437 stays in UTF-8.
TEST(FrontEnd, Cp437OutputHasNamesInCodePage437WhereTheyFit) {
  FakeOs os;
  os.console_form = platform::ConsoleText::kCp437;
  // The drawn lines are code page 437 already.
  FakeOs plain;
  EXPECT_EQ(RunTool(os, kQsh386, {"?"}).console, RunTool(plain, kQsh386, {"?"}).console);
  const std::pair<std::string, std::string> names[] = {
      {"r\xC3\xA9sum\xC3\xA9.txt", "r\x82sum\x82.txt"},
      {"\xE6\x97\xA5.txt", "\xE6\x97\xA5.txt"},
  };
  // A name is converted whole or not at all: é becomes the single byte 0x82, while 日 has no place
  // in the code page and keeps its three bytes.
  for (const auto& [typed, shown] : names) {
    EXPECT_EQ(RunTool(os, kQsh386, {"E", "k", typed}).console,
              ExpectedBanner() + "\r\nFile " + shown + " does not exist! Aborting...\r\n");
  }
}

}  // namespace
}  // namespace qsh
