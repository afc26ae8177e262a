/*
 * Checks the UTF-16 and UTF-8 conversions against each other and against fixed bytes, and what
 * malformed UTF-8 leaves in the output.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace qsh::platform {
namespace {

TEST(Utf16, EveryNameConvertsBackToItself) {
  const std::u16string names[] = {
      u"",
      u"REPORT.TXT",
      u"P\u00E4ssword \u2592\u2550.txt",
      u"\U0001F600 beyond the plane.txt",  // a surrogate pair
      std::u16string(1, char16_t{0xD800}) + u"lone high",
      u"lone low" + std::u16string(1, char16_t{0xDFFF}),
      std::u16string{char16_t{0xDC00}, char16_t{0xD800}},  // a pair the wrong way round
  };
  // Lone surrogates must come back too, so Utf16FromUtf8 has to accept the three-byte forms that
  // strict UTF-8 forbids.
  for (const std::u16string& name : names) {
    const std::string utf8 = Utf8FromUtf16(name);
    std::u16string back;
    EXPECT_TRUE(Utf16FromUtf8(utf8, back));
    EXPECT_EQ(back, name);
  }
}

TEST(Utf16, FormsUtf8AsTheStandardSaysForEveryScalarValue) {
  EXPECT_EQ(Utf8FromUtf16(u"A\u00E4\u2592"), "A\xC3\xA4\xE2\x96\x92");
  EXPECT_EQ(Utf8FromUtf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8FromUtf16(u"\U0010FFFF"), "\xF4\x8F\xBF\xBF");
  // A lone surrogate takes the ordinary three-byte pattern: 0xD800 splits into 1101, 100000 and
  // 000000, giving ED A0 80.
  EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t{0xD800})), "\xED\xA0\x80");
}

TEST(Utf16, BytesThatAreNoUtf8AreRefusedAndShownAsReplacements) {
  const char* const refused[] = {
      "\xFF",              // no lead byte
      "\xC3",              // cut short
      "\xC0\x80",          // overlong
      "\xE0\x80\x80",      // overlong
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\x80",              // a lone continuation byte
  };
  for (const char* text : refused) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    std::u16string out;
    EXPECT_FALSE(Utf16FromUtf8(text, out));
    // One replacement is enough here; how many a bad sequence gives is left open.
    EXPECT_NE(out.find(u'\uFFFD'), std::u16string::npos);
  }
  std::u16string out;
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  EXPECT_FALSE(
      Utf16FromUtf8("a\xFF"
                    "b",
                    out));
  EXPECT_EQ(out, u"a\uFFFDb");
}

}  // namespace
}  // namespace qsh::platform
