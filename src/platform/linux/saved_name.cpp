#include "platform/saved_name.h"

namespace qsh::platform {

std::string NameFromSavedBytes(std::string_view bytes) {
  return std::string(bytes);
}

}  // namespace qsh::platform
