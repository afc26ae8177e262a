/*
 * Checks the helpers that lay out an enciphered file: the body's length, the four-byte record
 * holding the saved extension, and the 16-byte trailer. MakeFormatRecord and RestoreExtension are
 * tested as the two directions of one conversion, with CanStandInName giving the bytes a restored
 * name may hold. The tests share no state and mostly run tables of cases.
 */
#include <gtest/gtest.h>

#include "container/format.h"

namespace qsh::container {
namespace {

// Whole chunks keep their length. Any other length grows to the next multiple of 8 and gains at
// least one byte, so 10 becomes 16, but 8 also becomes 16 and 100000 becomes 100008. The last case
// needs a 64-bit result, as 2147483648 is past the signed 32-bit range.
TEST(CipherFormat, BodyLengthPadsToABlockUnlessAWholeChunk) {
  struct Case {
    std::int64_t plain, body;
  } const cases[] = {
      {0, 0},
      {1, 8},
      {8, 16},
      {10, 16},
      {kChunkBytes - 8, kChunkBytes},
      {kChunkBytes - 7, kChunkBytes},
      {kChunkBytes - 1, kChunkBytes},
      {kChunkBytes, kChunkBytes},
      {kChunkBytes + 1, kChunkBytes + 8},
      {2 * kChunkBytes, 2 * kChunkBytes},
      {100000, 100008},
      {2147483647, 2147483648},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyLength(c.plain), c.body) << c.plain;
}

// The dot is dropped, short extensions are filled with spaces and long ones cut to three bytes. A
// refused byte ends the extension, so ".a:b" keeps only the a.
TEST(CipherFormat, SavedExtension) {
  struct Case {
    std::string_view ext;
    FormatRecord record;
  } const cases[] = {
      {".TXT", {15, 'T', 'X', 'T'}},
      {"", {15, ' ', ' ', ' '}},
      {".", {15, ' ', ' ', ' '}},
      {".c", {15, 'c', ' ', ' '}},
      {".jpeg", {15, 'j', 'p', 'e'}},
      // Never a byte that the reader would refuse, never part of a UTF-8 character.
      {".a:b", {15, 'a', ' ', ' '}},
      {".\x01x", {15, ' ', ' ', ' '}},
      {".a\\b", {15, 'a', ' ', ' '}},
      {".\xC3\xA9t", {15, 0xC3, 0xA9, 't'}},          // é t: three bytes, both whole
      {".t\xC3\xA9", {15, 't', 0xC3, 0xA9}},          // t é
      {".tx\xC3\xA9", {15, 't', 'x', ' '}},           // é does not fit whole after tx
      {".\xE2\x82\xAC\x21", {15, 0xE2, 0x82, 0xAC}},  // the euro sign fills all three
      {".a\xF0\x9F\x98\x80", {15, 'a', ' ', ' '}},    // a four-byte character never fits
      {".ab\xE9", {15, 'a', 'b', 0xE9}},              // not UTF-8: cut by bytes, as before
  };
  for (const Case& c : cases) EXPECT_EQ(MakeFormatRecord(c.ext), c.record) << c.ext;
}

// A zero ends the extension and trailing spaces are trimmed, while a space between letters stays,
// as in ".A B". If nothing is left, the result is empty, without a dot.
TEST(CipherFormat, RestoredExtension) {
  struct Case {
    FormatRecord record;
    std::string_view restored;
  } const cases[] = {
      {{15, 'T', 'X', 'T'}, ".TXT"}, {{15, ' ', ' ', ' '}, ""}, {{15, 'T', 'X', 0}, ".TX"},
      {{15, 'A', ' ', ' '}, ".A"},   {{15, 0, 'X', 'Y'}, ""},   {{15, 'A', ' ', 'B'}, ".A B"},
      {{15, 'A', 0, ' '}, ".A"},
  };
  for (const Case& c : cases) {
    std::string restored = "unset";
    EXPECT_TRUE(RestoreExtension(c.record, restored));
    EXPECT_EQ(restored, c.restored);
  }
}

TEST(CipherFormat, SavedExtensionsThatCannotStandInANameAreRefused) {
  for (const int code : std::initializer_list<int>{'/', '\\', ':', '*', '?', '"', '<', '>', '|', 1,
                                                   9, 10, 31, 127}) {
    const auto bad = static_cast<std::uint8_t>(code);
    // The bad byte is tried in the first, last and middle place, so checking one position alone
    // would not pass.
    for (const FormatRecord& record :
         {FormatRecord{15, bad, ' ', ' '}, FormatRecord{15, 'a', 'b', bad},
          FormatRecord{15, ' ', bad, 0}}) {
      std::string restored = "unset";
      EXPECT_FALSE(RestoreExtension(record, restored)) << int{bad};
      // A refusal must leave the caller's string untouched.
      EXPECT_EQ(restored, "unset");
    }
    EXPECT_FALSE(CanStandInName(bad)) << int{bad};
  }
  // Bytes after the zero that ends the extension are never read.
  std::string restored;
  EXPECT_TRUE(RestoreExtension(FormatRecord{15, 'a', 0, '/'}, restored));
  EXPECT_EQ(restored, ".a");
  // Bytes from 128 up must be accepted, or extensions with UTF-8 characters could not be restored.
  for (int b = 32; b < 256; ++b) {
    const bool reserved =
        std::string_view("/\\:*?\"<>|").find(static_cast<char>(b)) != std::string_view::npos;
    EXPECT_EQ(CanStandInName(static_cast<std::uint8_t>(b)), !reserved && b != 127) << b;
  }
}

TEST(CipherFormat, VersionNames) {
  EXPECT_EQ(VersionName(1), "1.3");
  for (int b : {0, 2, 14, 16, 255}) EXPECT_EQ(VersionName(static_cast<std::uint8_t>(b)), "???");
}

TEST(CipherFormat, TrailerLengthIsSignedLittleEndian) {
  std::uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 15, 'T', 'X', 'T'};
  // Bytes 0 to 7 are the iv, 8 to 11 the format record and 12 to 15 the length. 100000 is
  // 0x000186A0, stored lowest byte first as A0 86 01 00.
  EncodeLength(100000, bytes + 12);
  EXPECT_EQ((std::array<int, 4>{bytes[12], bytes[13], bytes[14], bytes[15]}),
            (std::array<int, 4>{0xA0, 0x86, 0x01, 0x00}));
  Trailer t = DecodeTrailer(bytes);
  EXPECT_EQ(t.plain_length, 100000);
  EXPECT_EQ(t.iv[7], 8);
  EXPECT_EQ(t.format, (FormatRecord{15, 'T', 'X', 'T'}));
  // A negative length must come back as -2 and not as 4294967294.
  EncodeLength(-2, bytes + 12);
  EXPECT_EQ(DecodeTrailer(bytes).plain_length, -2);
}

}  // namespace
}  // namespace qsh::container
