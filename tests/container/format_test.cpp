#include <gtest/gtest.h>

#include "container/format.h"

namespace qsh::container {
namespace {

TEST(CipherFormat, BodyLengthPadsToABlockUnlessAWholeChunk) {
  struct Case {
    std::int64_t plain, body;
  } const cases[] = {
      {0, 0},         {1, 8},         {8, 16},          {10, 16},
      {45048, 45056}, {45049, 45056}, {45055, 45056},   {45056, 45056},
      {45057, 45064}, {90112, 90112}, {100000, 100008}, {2147483647, 2147483648},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyLength(c.plain), c.body) << c.plain;
}

TEST(CipherFormat, SavedExtension) {
  struct Case {
    std::string_view ext;
    FormatRecord record;
  } const cases[] = {
      {".TXT", {15, 'T', 'X', 'T'}}, {"", {15, ' ', ' ', ' '}},      {".", {15, ' ', ' ', ' '}},
      {".c", {15, 'c', ' ', ' '}},   {".jpeg", {15, 'j', 'p', 'e'}},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeFormatRecord(c.ext), c.record) << c.ext;
}

TEST(CipherFormat, RestoredExtension) {
  struct Case {
    FormatRecord record;
    std::string_view restored;
  } const cases[] = {
      {{15, 'T', 'X', 'T'}, ".TXT"}, {{15, ' ', ' ', ' '}, ""}, {{15, 'T', 'X', 0}, ".TX"},
      {{15, 'A', ' ', ' '}, ".A"},   {{15, 0, 'X', 'Y'}, ""},   {{15, 'A', ' ', 'B'}, ".A B"},
      {{15, 'A', 0, ' '}, ".A"},
  };
  for (const Case& c : cases) EXPECT_EQ(RestoredExtension(c.record), c.restored);
}

TEST(CipherFormat, VersionNames) {
  EXPECT_EQ(VersionName(1), "1.3");
  for (int b : {0, 2, 14, 16, 255}) EXPECT_EQ(VersionName(static_cast<std::uint8_t>(b)), "???");
}

TEST(CipherFormat, TrailerLengthIsSignedLittleEndian) {
  std::uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 15, 'T', 'X', 'T'};
  EncodeLength(100000, bytes + 12);
  EXPECT_EQ((std::array<int, 4>{bytes[12], bytes[13], bytes[14], bytes[15]}),
            (std::array<int, 4>{0xA0, 0x86, 0x01, 0x00}));
  Trailer t = DecodeTrailer(bytes);
  EXPECT_EQ(t.plain_length, 100000);
  EXPECT_EQ(t.iv[7], 8);
  EXPECT_EQ(t.format, (FormatRecord{15, 'T', 'X', 'T'}));
  EncodeLength(-2, bytes + 12);
  EXPECT_EQ(DecodeTrailer(bytes).plain_length, -2);
}

}  // namespace
}  // namespace qsh::container
