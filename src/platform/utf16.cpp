/*
 * Converts text between UTF-8 and UTF-16 so that an unpaired surrogate survives the round trip as
 * three UTF-8 bytes. Utf8FromUtf16 joins surrogate pairs and hands each code point to AppendUtf8;
 * Utf16FromUtf8 takes code points from Decode and splits the large ones again. Bytes that Decode
 * refuses become U+FFFD, and the result then reports the text as invalid.
 */
#include "platform/utf16.h"

#include <cstdint>

namespace qsh::platform {

namespace {

bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The code point of the sequence at text[0] and its length, or length 0 for a byte that
// begins none. Surrogates are accepted: they stand for unpaired ones of a Windows name.
char32_t Decode(std::string_view text, std::size_t& length) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  // C0 and C1 could only begin overlong forms, and F5 upward only values past 0x10FFFF, so neither
  // is a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) {
    length = 0;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if ((b & 0xC0) != 0x80) {
      length = 0;
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms and values out of range: E0 80 80 gives 0, below 0x800.
  if (cp < min || cp > 0x10FFFF) length = 0;
  return cp;
}

}  // namespace

// The caller keeps cp at or below 0x10FFFF; it is not checked here.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
      ++i;
    } else {
      AppendUtf8(c, out);
    }
  }
  return out;
}

bool Utf16FromUtf8(std::string_view text, std::u16string& out) {
  out.clear();
  bool valid = true;
  while (!text.empty()) {
    std::size_t length = 0;
    const char32_t cp = Decode(text, length);
    if (length == 0) {
      valid = false;
      out += u'\uFFFD';
      // Only one byte is dropped, so a valid character after a broken sequence is kept: E2 82 41
      // gives two U+FFFD, then "A".
      text.remove_prefix(1);
      continue;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    text.remove_prefix(length);
  }
  return valid;
}

}  // namespace qsh::platform
