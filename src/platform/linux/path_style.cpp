#include "platform/names.h"

namespace qsh::platform {

const PathStyle kNativePathStyle = PathStyle::kPosix;

}  // namespace qsh::platform
