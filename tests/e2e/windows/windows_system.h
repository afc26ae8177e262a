// The Windows tools of the build beside this one, started under Wine.
#pragma once
#include <string>

#include "e2e/system.h"

namespace qsh::e2e {

// QSH-386, QSH-86 or CPUKIND as its .exe file under Wine, in the build's prefix.
SystemTool WindowsTool(const std::string& name);

// The name Wine gives a Linux path: on drive Z:, with backslashes.
std::string DrivePath(const std::string& linux_path);

}  // namespace qsh::e2e
