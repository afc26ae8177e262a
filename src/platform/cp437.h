// Code page 437 and UTF-8: rendering output for a terminal that expects UTF-8, and text typed
// in UTF-8 as a DOS console would have delivered it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qsh::platform {

// The Unicode code point of a code page 437 byte (0x80..0xFF; below that, ASCII).
char32_t Cp437ToUnicode(std::uint8_t byte);

// Appends text to out as UTF-8: a text that is well-formed UTF-8 as a whole (a name typed on
// a UTF-8 system) is copied unchanged; otherwise every byte of 0x80 and above is taken as code
// page 437. The decision is per text, not per sequence: drawn lines contain byte pairs that
// are well-formed UTF-8 ("═╕" is CD B8), but no drawn line is well-formed UTF-8 as a whole.
void AppendCp437AsUtf8(std::string_view text, std::string& out);

// The code page 437 bytes of a text that is well-formed UTF-8 and whose every character exists
// in code page 437 (what a DOS console would have delivered for it); any other text as given.
// ASCII is the same either way.
std::string Cp437FromUtf8(std::string_view text);
// The same into out, cut to capacity bytes; returns the bytes written. Nothing is allocated,
// so a secret passes through no copy of its own.
std::size_t Cp437FromUtf8(std::string_view text, char* out, std::size_t capacity);

// Length of a well-formed UTF-8 multi-byte sequence starting at text[0], or 0.
std::size_t Utf8SequenceLength(std::string_view text);

}  // namespace qsh::platform
