#include "platform/saved_name.h"

#include "platform/cp437.h"

namespace qsh::platform {

std::string NameFromSavedBytes(std::string_view bytes) {
  std::string name;
  AppendCp437AsUtf8(bytes, name);
  return name;
}

}  // namespace qsh::platform
