// Names and paths as the systems write them: separators, characters, case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qsh::platform {

// How a system writes paths. On Linux a backslash is an ordinary character of a name; on Windows
// and DOS it separates components as '/' does, and a path may begin with a drive ("C:").
enum class PathStyle : std::uint8_t { kPosix, kWindows };

// The style of the system the build is for: its library defines it (linux/, windows/,
// dos/path_style.cpp).
extern const PathStyle kNativePathStyle;

// The length of the longest start of text, at most max_bytes long, that ends between two
// characters: a well-formed UTF-8 sequence is kept whole or left out. Any other byte counts
// as one character, so text that is not UTF-8 is cut by bytes.
std::size_t WholeCharacters(std::string_view text, std::size_t max_bytes);

// Upper-cases a - z only; every other byte is left as it is.
std::string UpperAscii(std::string_view text);

// Lexical normalisation of an absolute path: "//", "." and ".." resolved, no trailing '/'.
std::string NormalisePath(std::string_view absolute);

}  // namespace qsh::platform
