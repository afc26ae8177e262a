// Text read back from a cipher file into a file name: what the system's names make of bytes
// that another system's tool saved.
#pragma once
#include <string>
#include <string_view>

namespace qsh::platform {

// The name text for saved bytes. On Windows, whose names are Unicode, bytes that are no UTF-8
// are the code page 437 of the DOS tool that saved them; on Linux a name is bytes, kept as
// they are. Each system's folder has its definition.
std::string NameFromSavedBytes(std::string_view bytes);

}  // namespace qsh::platform
