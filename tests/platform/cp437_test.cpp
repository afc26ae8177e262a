#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.h"
#else
#include <iconv.h>
#endif

namespace qsh::platform {
namespace {

std::string Rendered(std::string_view text) {
  std::string out;
  AppendCp437AsUtf8(text, out);
  return out;
}

std::string Repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

// The system's own converter: iconv's IBM437, or Windows' code page 437.
class SystemCp437 {
 public:
#ifdef _WIN32
  bool available() const {
    return IsValidCodePage(437) != 0;
  }
  std::string ToUtf8(char byte) const {
    wchar_t wide[4] = {};
    const int n = MultiByteToWideChar(437, MB_USEGLYPHCHARS, &byte, 1, wide, 4);
    return Utf8FromUtf16(std::u16string(wide, wide + n));
  }
#else
  SystemCp437() : cd_(iconv_open("UTF-8", "IBM437")) {}
  ~SystemCp437() {
    if (available()) iconv_close(cd_);
  }
  bool available() const {
    return cd_ != reinterpret_cast<iconv_t>(-1);
  }
  std::string ToUtf8(char byte) const {
    char out[8] = {};
    char* in_ptr = &byte;
    char* out_ptr = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
      return "<no conversion>";
    }
    return std::string(out, sizeof out - out_left);
  }

 private:
  iconv_t cd_;
#endif
};

// The system's own converter is the reference for the whole upper half.
TEST(Cp437, UpperHalfAgreesWithTheSystemConverter) {
  const SystemCp437 system;
  if (!system.available()) GTEST_SKIP() << "no IBM437 converter installed";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char in = static_cast<char>(byte);
    EXPECT_EQ(Rendered(std::string(1, in)), system.ToUtf8(in)) << "byte 0x" << std::hex << byte;
  }
}

// A key typed in UTF-8 becomes the bytes a DOS console would have delivered for it.
TEST(Cp437, TextWhoseCharactersAllExistInCodePage437BecomesItsBytes) {
  const SystemCp437 system;
  if (!system.available()) GTEST_SKIP() << "no IBM437 converter installed";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char in = static_cast<char>(byte);
    EXPECT_EQ(Cp437FromUtf8("k" + system.ToUtf8(in) + "y"), std::string("k") + in + "y")
        << "byte 0x" << std::hex << byte;
  }
  EXPECT_EQ(Cp437FromUtf8("P\xC3\xA4ssword"), "P\x84ssword");
  EXPECT_EQ(Cp437FromUtf8("\xE2\x96\x92\xCE\xB1\xC3\x9F"), "\xB1\xE0\xE1");  // ▒αß
}

TEST(Cp437, OtherTextIsUsedAsGiven) {
  const std::string as_given[] = {
      "Long_Phrase_Here",         // ASCII is the same either way
      "",                         //
      "P\xC3\xA4ss\xE6\x97\xA5",  // one character (日) that code page 437 lacks
      "\xE2\x82\xAC uro",         // € is not in code page 437
      "P\x84ssword",              // already code page 437: not UTF-8
      "\xC3",                     // cut short
      "\xED\xA0\x80",             // a surrogate is no character
  };
  for (const std::string& text : as_given) {
    EXPECT_EQ(Cp437FromUtf8(text), text) << testing::PrintToString(text);
  }
}

TEST(Cp437, BoxAndShadeCharactersOfTheScreens) {
  struct Glyph {
    std::uint8_t byte;
    char32_t code_point;
    const char* utf8;
  };
  const Glyph glyphs[] = {
      {0xD5, U'\u2552', "╒"}, {0xCD, U'\u2550', "═"}, {0xB8, U'\u2555', "╕"},
      {0xB3, U'\u2502', "│"}, {0xB1, U'\u2592', "▒"}, {0xC3, U'\u251C', "├"},
      {0xC4, U'\u2500', "─"}, {0xB4, U'\u2524', "┤"}, {0xD9, U'\u2518', "┘"},
      {0xC0, U'\u2514', "└"}, {0xD4, U'\u2558', "╘"}, {0xBE, U'\u255B', "╛"},
      {0xC6, U'\u255E', "╞"}, {0xB5, U'\u2561', "╡"},
  };
  for (const Glyph& g : glyphs) {
    SCOPED_TRACE(g.utf8);
    EXPECT_EQ(Cp437ToUnicode(g.byte), g.code_point);
    EXPECT_EQ(Rendered(std::string(1, static_cast<char>(g.byte))), g.utf8);
  }
}

TEST(Cp437, LowerHalfIsAscii) {
  for (int byte = 0; byte < 0x80; ++byte) {
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(byte)), static_cast<char32_t>(byte));
  }
  EXPECT_EQ(Rendered("\tA|<>~\r\n"), "\tA|<>~\r\n");
}

// Each of these lines holds a byte pair that alone is well-formed UTF-8 (CD B8, C4 B4,
// CD BE, CD B5); the frame must still come out as drawn.
TEST(Cp437, DrawnLinesRenderAsDrawn) {
  const std::pair<std::string, std::string> lines[] = {
      {"\t\xD5" + std::string(61, '\xCD') + "\xB8", "\t╒" + Repeat("═", 61) + "╕"},
      {"\t\xC3" + std::string(61, '\xC4') + "\xB4", "\t├" + Repeat("─", 61) + "┤"},
      {"\t\xD4" + std::string(61, '\xCD') + "\xBE", "\t╘" + Repeat("═", 61) + "╛"},
      {"\t\t\xC6" + std::string(45, '\xCD') + "\xB5", "\t\t╞" + Repeat("═", 45) + "╡"},
      {"\t\t\xC0" + std::string(45, '\xC4') + "\xD9", "\t\t└" + Repeat("─", 45) + "┘"},
      {"\t\xB3 " + std::string(17, '\xB1') + "  Quiltshroud v1.6 Help  " + std::string(17, '\xB1') +
           " \xB3",
       "\t│ " + Repeat("▒", 17) + "  Quiltshroud v1.6 Help  " + Repeat("▒", 17) + " │"},
      {"\t\xB3      Encrypt \xC4\xC4\xC4\xD9 \xB3 \xC0\xC4\xC4\xC4 Decrypt           "
       "Optional!        \xB3",
       "\t│      Encrypt ───┘ │ └─── Decrypt           Optional!        │"},
  };
  for (const auto& [cp437, utf8] : lines) {
    EXPECT_EQ(Rendered(cp437), utf8);
    EXPECT_EQ(Rendered(cp437.substr(cp437.find_first_not_of('\t'))),
              utf8.substr(utf8.find_first_not_of('\t')));
  }
}

TEST(Cp437, TextThatIsUtf8AsAWholePassesThrough) {
  for (std::string text :
       {"File caf\xC3\xA9.txt does not exist! Aborting...", "\xE6\x97\xA5\xE6\x9C\xAC.txt",
        "\xF0\x9F\x98\x80 smile", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"}) {
    EXPECT_EQ(Rendered(text), text);
  }
}

TEST(Cp437, TextThatIsNotUtf8IsCodePage437Throughout) {
  // A Latin-1 name shows as DOS would have shown it.
  EXPECT_EQ(Rendered("caf\xE9.txt"), "cafΘ.txt");
  // One stray byte decides for the whole text, so a frame never loses a corner.
  EXPECT_EQ(Rendered("\xC3\xA9 \xB3"), "├⌐ │");
  EXPECT_EQ(Rendered("\xED\xA0\x80"), "φáÇ");  // a surrogate is not UTF-8
  const std::string start = "x";
  std::string out = start;
  AppendCp437AsUtf8("\xDB", out);
  EXPECT_EQ(out, "x█");  // appends, keeping what is there
}

TEST(Utf8SequenceLength, AcceptsOnlyWellFormedSequences) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"\xC2\x80", 2},
      {"\xC3\xA9xyz", 2},
      {"\xDF\xBF", 2},
      {"\xE0\xA0\x80", 3},
      {"\xED\x9F\xBF", 3},
      {"\xEE\x80\x80", 3},
      {"\xEF\xBF\xBF", 3},
      {"\xF0\x90\x80\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4},
      {"\xC0\x80", 0},
      {"\xC1\xBF", 0},
      {"\xE0\x9F\xBF", 0},  // overlong
      {"\xF0\x8F\xBF\xBF", 0},
      {"\xED\xA0\x80", 0},
      {"\xED\xBF\xBF", 0},  // surrogates
      {"\xF4\x90\x80\x80", 0},
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},  // too high
      {"\xC3", 0},
      {"\xE2\x82", 0},
      {"\xF0\x9F\x98", 0},  // cut short
      {"\xC3\x28", 0},
      {"\xE2\x28\xA1", 0},
      {"\xE2\x82\x28", 0},
      {"\xF0\x9F\x28\x80", 0},
      {"\xF0\x9F\x98\xC0", 0},
      {"\x80", 0},
      {"\xBF\x80", 0},
      {"A", 0},
      {"", 0},
  };
  for (const auto& [text, length] : cases) {
    EXPECT_EQ(Utf8SequenceLength(text), length) << testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace qsh::platform
