#include "platform/names.h"

#include <algorithm>
#include <vector>

#include "platform/cp437.h"

namespace qsh::platform {

namespace {

// Where the last component of path begins: after the last separator, or after a drive.
std::size_t LastComponentStart(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
  }
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string_view::npos) return slash + 1;
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

}  // namespace

NameParts SplitName(std::string_view full_path, const Profile& profile, PathStyle style) {
  const std::size_t last_start = LastComponentStart(full_path, style);
  const std::string_view dir = full_path.substr(0, last_start);
  const std::string_view last = full_path.substr(last_start);

  // A leading dot counts as the extension's dot: ".profile" has no name part, as on DOS.
  const std::size_t dot = last.rfind('.');
  std::string_view name = last;
  std::string_view ext;
  if (dot != std::string_view::npos) {
    name = last.substr(0, dot);
    ext = last.substr(dot);
  }

  NameParts parts;
  parts.name = name.substr(0, WholeCharacters(name, profile.name_max));
  parts.ext = ext.substr(0, WholeCharacters(ext, profile.ext_max));
  // The file's own name has the first claim on the full-path capacity; only the directory,
  // which the runs never use, is cut to make room.
  const std::size_t own = parts.name.size() + parts.ext.size();
  const std::size_t room = profile.full_path_max > own ? profile.full_path_max - own : 0;
  parts.dir = dir.substr(0, std::min<std::size_t>(profile.dir_max, room));
  return parts;
}

std::size_t WholeCharacters(std::string_view text, std::size_t max_bytes) {
  std::size_t kept = 0;
  while (kept < text.size()) {
    const std::size_t sequence = Utf8SequenceLength(text.substr(kept));
    const std::size_t next = kept + (sequence == 0 ? 1 : sequence);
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
    absolute.remove_prefix(slash == std::string_view::npos ? absolute.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();  // ".." of the root is the root
      continue;
    }
    kept.push_back(part);
  }
  if (kept.empty()) return "/";
  std::string out;
  for (std::string_view part : kept) {
    out += '/';
    out += part;
  }
  return out;
}

}  // namespace qsh::platform
