/*
 * Walks the line once, first past the program's name by its own rule, then over the arguments,
 * recording offsets and copying no text.
 */
#include "platform/argument_spans.h"

namespace qsh::platform {

std::vector<std::pair<std::size_t, std::size_t>> ArgumentSpans(std::u16string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const std::size_t n = line.size();
  auto blank = [&](std::size_t k) { return line[k] == u' ' || line[k] == u'\t'; };
  std::size_t i = 0;
  if (i < n && line[i] == u'"') {
    ++i;
    while (i < n && line[i++] != u'"') {
    }
  } else {
    while (i < n && !blank(i)) ++i;
  }
  // An empty line still yields this span, (0, 0).
  spans.emplace_back(0, i);
  while (i < n && blank(i)) ++i;
  std::size_t begin = i;
  // Between runs of quotes this is 0 outside quoting or 1 inside it, where blanks do not separate.
  int quotes = 0;
  int backslashes = 0;
  while (i < n) {
    if (blank(i) && quotes == 0) {
      spans.emplace_back(begin, i);
      while (i < n && blank(i)) ++i;
      begin = i;
      backslashes = 0;
      continue;
    }
    if (line[i] == u'\\') {
      ++backslashes;
      ++i;
      continue;
    }
    if (line[i] == u'"') {
      if (backslashes % 2 == 0) ++quotes;
      ++i;
      backslashes = 0;
      for (; i < n && line[i] == u'"'; ++i) {
        if (++quotes == 3) quotes = 0;
      }
      if (quotes == 2) quotes = 0;
      continue;
    }
    backslashes = 0;
    ++i;
  }
  // After trailing blanks begin equals n, so no empty argument is added.
  if (begin < n) spans.emplace_back(begin, n);
  return spans;
}

}  // namespace qsh::platform
