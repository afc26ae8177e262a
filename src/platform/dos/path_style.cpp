/*
 * Sets the DOS build's native path style to the Windows one.
 */
#include "platform/names.h"

namespace qsh::platform {

// Without an earlier extern declaration, const would keep this file-local.
const PathStyle kNativePathStyle = PathStyle::kWindows;

}  // namespace qsh::platform
