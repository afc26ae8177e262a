#include "platform/saved_name.h"

namespace qsh::platform {

// DOS names are the code page 437 bytes themselves.
std::string NameFromSavedBytes(std::string_view bytes) {
  return std::string(bytes);
}

}  // namespace qsh::platform
