// Writes the refusal vectors, one file per case, from the layout and the reading rules of
// docs/FORMAT.md alone (no product code: the files must hold what the format says, not what
// the tools happen to do):
//   container_make_refusals DIR
//
// Each file, in the vector format of tests/support/vectors.h, states how a reader must refuse it:
//   # refused: what the case shows
//   expect: refused EXIT "the line the refusal writes"
//   name: the cipher file's name        (run as: D KEY NAME [OUTPUT])
//   output: the output name, or -       (- : none, the default name)
//   key: the key to run with            (only where the refusal depends on it)
//
//   the whole cipher file in hexadecimal (nothing for an empty file)
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/vectors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// FORMAT.md section 1.2: IV (8), format byte, saved extension (3), plain length (signed LE).
Bytes Trailer(std::uint8_t format, const std::string& ext, std::uint32_t length) {
  Bytes t = {0x3F, 0xC9, 0x75, 0x20, 0x2B, 0x30, 0x0B, 0x09, format};
  for (int i = 0; i < 3; ++i) t.push_back(static_cast<std::uint8_t>(ext[i]));
  for (int i = 0; i < 4; ++i) t.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  return t;
}

// A body of n bytes; its content plays no part in any refusal.
Bytes Body(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return b;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string file_name;  // of the vector
  std::string what;
  std::string name;
  std::string output;
  Bytes bytes;
  int exit;
  std::string message;
  std::string key = {};  // empty: any key
};

// FORMAT.md section 4: the refusals and the lines they write.
const std::string kWrongVersion = "Wrong version. File was Encrypted with version ";
const std::string kShorter =
    "Invalid cipher file: it is shorter than its stored length. Aborting...";
const std::string kNoName = "Invalid cipher file: its saved extension is no file name. Aborting...";
const std::string kPaddingDiffers =
    "The key is wrong or the cipher file's end is damaged! File NOTES.QSX was left as it was. "
    "Aborting...";

// FORMAT.md section 5: the body of the worked example, NOTES.TXT under Long_Phrase_Here.
const Bytes kExampleBody = {0x11, 0x16, 0xA4, 0xFF, 0xA0, 0x26, 0x66, 0x5E,
                            0xCC, 0x7E, 0x1B, 0x71, 0xF0, 0x2C, 0x2D, 0x8C};

std::string Printable(const std::string& ext) {
  std::string out;
  for (unsigned char c : ext) {
    if (c >= 0x21 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "<%02X>", c);
      out += code;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::vector<Case> cases;
  // A well-formed file of a 10-byte plain file: a body of 16 bytes, then the trailer.
  const Bytes body16 = Body(16);
  for (const int format : {0x00, 0x01, 0x02, 0x0E, 0x10, 0xFF}) {
    char file_name[32];
    std::snprintf(file_name, sizeof file_name, "format_byte_%02x", format);
    cases.push_back({file_name, "format byte " + std::to_string(format) + " instead of 15",
                     "NOTES.QSX", "-",
                     Join(body16, Trailer(static_cast<std::uint8_t>(format), "TXT", 10)), 254,
                     kWrongVersion + (format == 1 ? "1.3" : "???")});
  }
  for (const std::size_t size : {0u, 1u, 15u}) {
    cases.push_back({"shorter_than_a_trailer_" + std::to_string(size),
                     std::to_string(size) + " bytes: read as a trailer of sixteen zero bytes",
                     "NOTES.QSX", "-", Body(size), 254, kWrongVersion + "???"});
  }
  const struct {
    const char* file_name;
    const char* what;
    std::size_t body;
    std::uint32_t length;
  } lengths[] = {
      {"length_minus_one", "stored length -1", 16, 0xFFFFFFFFu},
      {"length_most_negative", "stored length -2147483648", 16, 0x80000000u},
      {"length_too_large", "stored length 2147483647 over a body of 16 bytes", 16, 0x7FFFFFFFu},
      {"body_one_block_short", "length 17 needs a body of 24 bytes; it has 16", 16, 17},
      {"body_without_its_padding", "length 8 needs 16 bytes of body (a whole block of padding)", 8,
       8},
      {"body_missing", "length 10 and no body at all", 0, 10},
  };
  for (const auto& l : lengths) {
    cases.push_back({l.file_name, l.what, "NOTES.QSX", "-",
                     Join(Body(l.body), Trailer(15, "TXT", l.length)), 254, kShorter});
  }
  // FORMAT.md section 4, rule 5: the bytes a restored extension may not hold.
  const struct {
    const char* file_name;
    std::string ext;
    std::string name;
    std::string output;
  } extensions[] = {
      {"extension_slash_parent", "/ab", "..notes", "-"},  // would name ../ab
      {"extension_slash_inside", "a/b", "NOTES.QSX", "-"},
      {"extension_slash_with_output", "/ab", "..notes", "plain.txt"},
      {"extension_backslash", "\\ab", "NOTES.QSX", "-"},
      {"extension_colon", "c:x", "NOTES.QSX", "-"},
      {"extension_star", "*  ", "NOTES.QSX", "-"},
      {"extension_question", "?  ", "NOTES.QSX", "-"},
      {"extension_quote", "\"  ", "NOTES.QSX", "-"},
      {"extension_less", "<  ", "NOTES.QSX", "-"},
      {"extension_greater", ">  ", "NOTES.QSX", "-"},
      {"extension_bar", "a|b", "NOTES.QSX", "-"},
      {"extension_control_01", std::string("\x01  ", 3), "NOTES.QSX", "-"},
      {"extension_tab", "a\tb", "NOTES.QSX", "-"},
      {"extension_newline", "ab\n", "NOTES.QSX", "-"},
      {"extension_escape", "\x1B[m", "NOTES.QSX", "-"},
      {"extension_delete", "\x7F  ", "NOTES.QSX", "-"},
  };
  for (const auto& e : extensions) {
    cases.push_back({e.file_name, "saved extension " + Printable(e.ext), e.name, e.output,
                     Join(body16, Trailer(15, e.ext, 10)), 254, kNoName});
  }

  // FORMAT.md section 4, rule 4: the worked example's file, deciphered in place with its own
  // key, where the padding cannot be the IV's bytes. With the length 9 the padding would be
  // the deciphered bytes 9 to 15, 48 3F C9 75 20 2B 30, where the IV starts 3F; with a bit
  // changed in body byte 7 the same bit changes in the deciphered byte 15, the padding's last.
  {
    Bytes damaged = kExampleBody;
    damaged[7] ^= 0x01;
    cases.push_back({"padding_length_changed",
                     "the worked example with its length changed to 9: the padding is not the "
                     "IV's bytes",
                     "NOTES.QSX", "NOTES.QSX", Join(kExampleBody, Trailer(15, "TXT", 9)), 254,
                     kPaddingDiffers, "Long_Phrase_Here"});
    cases.push_back({"padding_damaged",
                     "the worked example with bit 0 of body byte 7 changed: so is the padding's "
                     "last byte",
                     "NOTES.QSX", "NOTES.QSX", Join(damaged, Trailer(15, "TXT", 10)), 254,
                     kPaddingDiffers, "Long_Phrase_Here"});
  }

  for (const Case& c : cases) {
    const std::string path = std::string(argv[1]) + "/" + c.file_name + ".txt";
    qsh::testing::Vector v;
    v.comments = {"refused: " + c.what};
    v.expect = {false, c.exit, c.message};
    v.fields = {{"name", c.name}, {"output", c.output}};
    if (!c.key.empty()) v.fields.emplace_back("key", c.key);
    v.payload = std::string(c.bytes.begin(), c.bytes.end());
    if (!qsh::testing::WriteVector(path, v)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  std::printf("%zu refusal vectors written to %s\n", cases.size(), argv[1]);
  return 0;
}
