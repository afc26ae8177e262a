#include "platform/runtime/console.h"

namespace qsh::platform {

DecimalText::DecimalText(std::int64_t value) {
  // Work on the magnitude as unsigned so that the most negative value has no overflow.
  const bool negative = value < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : value;
  start_ = digits_.size();
  do {
    digits_[--start_] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits_[--start_] = '-';
}

}  // namespace qsh::platform
