#include "platform/runtime/split_name.h"

#include <algorithm>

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

}  // namespace qsh::platform
