/*
 * Cuts, upper-cases and normalises names purely as text, without asking the system; the functions
 * share no state.
 */
#include "platform/names.h"

#include <vector>

#include "platform/cp437.h"

namespace qsh::platform {

std::size_t WholeCharacters(std::string_view text, std::size_t max_bytes) {
  std::size_t kept = 0;
  while (kept < text.size()) {
    const std::size_t sequence = Utf8SequenceLength(text.substr(kept));
    // Counting a byte that starts no sequence as 1 keeps the loop moving; adding 0 would never end
    // it.
    const std::size_t next = kept + (sequence == 0 ? 1 : sequence);
    // With max_bytes 4, "abc" and a two-byte character give next = 5, so 3 is returned.
    if (next > max_bytes) break;
    kept = next;
  }
  return kept;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string NormalisePath(std::string_view absolute) {
  std::vector<std::string_view> kept;
  while (!absolute.empty()) {
    const std::size_t slash = absolute.find('/');
    const std::string_view part = absolute.substr(0, slash);
    // After the last component npos + 1 would wrap to 0 and remove nothing, so the whole rest
    // goes.
    absolute.remove_prefix(slash == std::string_view::npos ? absolute.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();  // ".." of the root is the root
      continue;
    }
    kept.push_back(part);
  }
  // "/a/.." leaves no component, and the loop below would return an empty string.
  if (kept.empty()) return "/";
  std::string out;
  for (std::string_view part : kept) {
    out += '/';
    out += part;
  }
  return out;
}

}  // namespace qsh::platform
