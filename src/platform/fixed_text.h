// Fixed screen lines built at compile time, so that their widths can be checked there.
#pragma once
#include <cstddef>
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

}  // namespace qsh::platform
