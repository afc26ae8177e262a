// Splitting a full path into directory, name and extension within a build's capacities.
#pragma once
#include <string>
#include <string_view>

#include "platform/names.h"
#include "platform/runtime/profile.h"

namespace qsh::platform {

struct NameParts {
  std::string dir;   // up to and including the last separator, or the drive ("C:")
  std::string name;  // the last component up to its last '.'
  std::string ext;   // from the last '.' of the last component, dot included; may be empty
};

// Name and extension come from the whole path and are then cut to the profile's capacities,
// so a long directory never cuts the file's own name away; only the directory part is cut
// (to dir_max, and to what full_path_max leaves it).
NameParts SplitName(std::string_view full_path, const Profile& profile,
                    PathStyle style = kNativePathStyle);

}  // namespace qsh::platform
