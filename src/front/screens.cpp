/*
 * Builds the banner and the help screen at compile time, as lines of exactly kScreenWidth
 * characters, and writes them to a console. Small constexpr helpers pad or frame each text, and a
 * static_assert stops the build when a line misses the width. Two arrays then fix the order in
 * which the writers send the lines out.
 */
#include "front/screens.h"

#include "platform/fixed_text.h"
#include "qsh_settings.h"

namespace qsh::front {

namespace {

using Line = platform::FixedText<kScreenWidth>;

using namespace platform::box;

constexpr auto Rule = platform::Rule<kScreenWidth>;
constexpr auto Boxed = platform::Framed<kScreenWidth>;

constexpr Line Padded(std::string_view text) {
  Line line;
  line.Add(text).PadTo(kScreenWidth);
  return line;
}

// Equal runs of colons centre the title, so twice colons plus its length must give 63: 14 + 35 +
// 14 for kB1, 12 + 39 + 12 for kB3.
constexpr Line Banner(std::size_t colons, std::string_view title) {
  Line line;
  line.Repeat(':', colons).Add(title).Repeat(':', colons);
  return line;
}

// Padding to 59 leaves room for the four closing characters.
constexpr Line Credit() {
  Line line;
  line.Add("::  ").Add(settings::kCredit).PadTo(kScreenWidth - 4).Add("  ::");
  return line;
}

constexpr Line kB1 = Banner(14, " Quilt-Shroud CRYPT-Utility v1.6e  ");
constexpr Line kB2 = Credit();
constexpr Line kB3 = Banner(12, " PROTECTS your FILES, and your PRIVACY ");

constexpr std::string_view kVert(&kVertical, 1);
// It has no terminating null, so its users pass sizeof kJoin as the length.
constexpr char kJoin[] = {kSingle, kSingle,   kSingle, kSingleBottomRight,
                          ' ',     kVertical, ' ',     kSingleBottomLeft,
                          kSingle, kSingle,   kSingle};

constexpr Line kH1 = Rule(kDoubleTopLeft, kDouble, kDoubleTopRight);
constexpr Line kH2 = platform::Shaded<kScreenWidth>("  Quiltshroud v1.6 Help  ", 17);
constexpr Line kH3 = Rule(kTeeLeft, kSingle, kTeeRight);
constexpr Line kH4 = Boxed({"        QSH-x86 (E|?|D) <Key> <InputFile> [<OutputFile>]"});
// The strokes stand at offsets 17, 19, 21 and 48 of the text, below E, ?, D and the output file in
// kH4. In kH6 the corners and stroke of kJoin continue the first three, so a shift in one of these
// lines needs the same shift in the others.
constexpr Line kH5 = Boxed(
    {"                 ", kVert, " ", kVert, " ", kVert, "                          ", kVert});
constexpr Line kH6 = Boxed(
    {"      Encrypt ", std::string_view(kJoin, sizeof kJoin), " Decrypt           Optional!"});
constexpr Line kH7 = Boxed({"                Options"});
// The widths add up to 1 + 27 + 7 + 27 + 1 = 63.
constexpr Line kH8 = [] {
  Line line;
  line.Repeat(kTeeLeft, 1).Repeat(kSingle, 27).Add(" Notes ").Repeat(kSingle, 27);
  line.Repeat(kTeeRight, 1);
  return line;
}();
constexpr Line kH9 = Boxed({" For Best Protection Use LONG Keys, using '_' as spaces!"});
constexpr Line kH10 = Boxed({"  Cipher files are NOT compressable :: Do it BEFORE EnCrypt!"});
constexpr Line kH11 = Boxed({"   Default extension is 'QSX' :: Original extension is saved"});
constexpr Line kH12 = Rule(kDoubleBottomLeft, kDouble, kDoubleBottomRight);
constexpr Line kH13 = Padded("");
constexpr Line kH14 = Padded("    Example          Mode        Key         File");
constexpr Line kH15 = Padded("    ~~~~~~~           |           |            |");
constexpr Line kH16 = Padded(" C:\\SECRET>  QSH-CBC  E  Long_Phrase_Here  myfile.txt  <Enter>");

constexpr bool AllFull(std::initializer_list<Line> lines) {
  for (const Line& line : lines) {
    if (line.size != kScreenWidth) return false;
  }
  return true;
}
// A new line must be listed here too, or its width goes unchecked.
static_assert(AllFull({kB1, kB2, kB3, kH1, kH2, kH3, kH4, kH5, kH6, kH7, kH8, kH9, kH10, kH11, kH12,
                       kH13, kH14, kH15, kH16}));

}  // namespace

const std::array<std::string_view, 3> kBanner{kB1, kB2, kB3};
const std::array<std::string_view, 16> kHelp{kH1, kH2,  kH3,  kH4,  kH5,  kH6,  kH7,  kH8,
                                             kH9, kH10, kH11, kH12, kH13, kH14, kH15, kH16};

void WriteBanner(platform::Console& console) {
  console.WriteLn();
  for (std::string_view line : kBanner) console.WriteLn("\t", line);
}

void WriteHelp(platform::Console& console) {
  console.WriteLn();
  for (std::string_view line : kHelp) console.WriteLn("\t", line);
}

}  // namespace qsh::front
