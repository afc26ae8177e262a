// Fixed screen lines built at compile time, so that their widths can be checked there, and the
// box lines that the screens and the reports share.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace qsh::platform {

template <std::size_t Capacity>
struct FixedText {
  char data[Capacity] = {};
  std::size_t size = 0;

  constexpr FixedText& Add(std::string_view text) {
    for (char c : text) data[size++] = c;
    return *this;
  }
  constexpr FixedText& Repeat(char c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) data[size++] = c;
    return *this;
  }
  // Blank-fills to the given width.
  constexpr FixedText& PadTo(std::size_t width) { return Repeat(' ', width - size); }
  constexpr operator std::string_view() const { return {data, size}; }
};

// Code page 437 box-drawing and shade characters.
namespace box {
inline constexpr char kDoubleTopLeft = '\xD5', kDoubleTopRight = '\xB8', kDouble = '\xCD';
inline constexpr char kDoubleTeeLeft = '\xC6', kDoubleTeeRight = '\xB5';
inline constexpr char kDoubleBottomLeft = '\xD4', kDoubleBottomRight = '\xBE';
inline constexpr char kVertical = '\xB3', kSingle = '\xC4', kTeeLeft = '\xC3', kTeeRight = '\xB4';
inline constexpr char kSingleBottomLeft = '\xC0', kSingleBottomRight = '\xD9', kShade = '\xB1';
}  // namespace box

// A corner or tee, the fill across the box, and the other corner or tee.
template <std::size_t Width>
constexpr FixedText<Width> Rule(char left, char fill, char right) {
  FixedText<Width> line;
  line.Repeat(left, 1).Repeat(fill, Width - 2).Repeat(right, 1);
  return line;
}

// A line inside the box: its parts, blank-filled between the two borders.
template <std::size_t Width>
constexpr FixedText<Width> Framed(std::initializer_list<std::string_view> parts) {
  FixedText<Width> line;
  line.Repeat(box::kVertical, 1);
  for (std::string_view part : parts) line.Add(part);
  line.PadTo(Width - 1).Repeat(box::kVertical, 1);
  return line;
}

// A title between two runs of shade, inside the borders.
template <std::size_t Width>
constexpr FixedText<Width> Shaded(std::string_view title, std::size_t shades) {
  FixedText<Width> line;
  line.Repeat(box::kVertical, 1).Add(" ").Repeat(box::kShade, shades).Add(title);
  line.Repeat(box::kShade, shades).Add(" ").Repeat(box::kVertical, 1);
  return line;
}

}  // namespace qsh::platform
