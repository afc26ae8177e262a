// The console as the program sees it: code page 437 text, one output statement at a time.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qsh::platform {

// A decimal number as text with as few digits as it needs; no allocation.
class DecimalText {
 public:
  explicit DecimalText(std::int64_t value);
  operator std::string_view() const { return {digits_.data() + start_, digits_.size() - start_}; }

 private:
  std::array<char, 24> digits_{};
  std::size_t start_ = 0;
};

class Console {
 public:
  virtual ~Console() = default;

  // Writes one output statement: the parts in order, then CR LF when line_end is set. The
  // statement reaches the device before this returns; a failure ends the program as a
  // run-time error.
  virtual void Emit(std::span<const std::string_view> parts, bool line_end) = 0;

  template <class... T>
  void Write(const T&... parts) {
    const std::array<std::string_view, sizeof...(T)> v{std::string_view(parts)...};
    Emit(v, false);
  }
  template <class... T>
  void WriteLn(const T&... parts) {
    const std::array<std::string_view, sizeof...(T)> v{std::string_view(parts)...};
    Emit(v, true);
  }
};

}  // namespace qsh::platform
