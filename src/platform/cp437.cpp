#include "platform/cp437.h"

#include <algorithm>
#include <array>

#include "platform/utf16.h"

namespace qsh::platform {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kUpperHalf{
    // 0x80: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    // 0x90: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    // 0xA0: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    // 0xB0: ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    // 0xC0: └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    // 0xD0: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    // 0xE0: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    // 0xF0: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ no-break space
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

bool IsWellFormedUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 1;
    if (static_cast<std::uint8_t>(text[0]) >= 0x80) {
      length = Utf8SequenceLength(text);
      if (length == 0) return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t byte) {
  return byte < 0x80 ? char32_t{byte} : char32_t{kUpperHalf[byte - 0x80]};
}

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  std::size_t length = 0;
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and code
  // points above U+10FFFF (F4); C0, C1 and F5..FF never begin a sequence.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
  }
  return length;
}

namespace {

// The code page 437 byte of code point cp, or 0 when code page 437 has none for it.
std::uint8_t Cp437Byte(char32_t cp) {
  if (cp < 0x80) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
    if (kUpperHalf[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  }
  return 0;
}

// Calls put with the code page 437 byte of every character of text, a well-formed UTF-8 text;
// stops at the first character that code page 437 lacks and says whether there was none.
template <class Put>
bool EachCp437Byte(std::string_view text, Put put) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : Utf8SequenceLength(text.substr(i));
    char32_t cp = length == 1 ? lead : lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    const std::uint8_t byte = Cp437Byte(cp);
    if (byte == 0 && cp != 0) return false;
    put(static_cast<char>(byte));
    i += length;
  }
  return true;
}

bool AllInCp437(std::string_view text) {
  return IsWellFormedUtf8(text) && EachCp437Byte(text, [](char) {});
}

}  // namespace

std::string Cp437FromUtf8(std::string_view text) {
  if (!AllInCp437(text)) return std::string(text);
  std::string out;
  EachCp437Byte(text, [&](char byte) { out += byte; });
  return out;
}

std::size_t Cp437FromUtf8(std::string_view text, char* out, std::size_t capacity) {
  std::size_t n = 0;
  if (!AllInCp437(text)) {
    n = std::min(text.size(), capacity);
    std::copy_n(text.data(), n, out);
    return n;
  }
  EachCp437Byte(text, [&](char byte) {
    if (n < capacity) out[n++] = byte;
  });
  return n;
}

void AppendCp437AsUtf8(std::string_view text, std::string& out) {
  // The decision is made for the text as a whole. Box lines hold byte pairs that happen to
  // be well-formed UTF-8 ("═╕" is CD B8, "─┤" is C4 B4), so copying such pairs one by one
  // would break the frames. A whole drawn line is not well-formed UTF-8 (it starts with a
  // byte such as B3 or C0 that begins no sequence, or puts two lead bytes side by side),
  // while a name typed on a UTF-8 system is.
  if (IsWellFormedUtf8(text)) {
    out.append(text);
    return;
  }
  for (char c : text) AppendUtf8(Cp437ToUnicode(static_cast<std::uint8_t>(c)), out);
}

}  // namespace qsh::platform
