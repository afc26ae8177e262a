// What the tests of the Linux system reach beyond the Os. Only those tests include this header
// (and the files here that define what it declares).
#pragma once
#include <cstdint>

#include "platform/linux/linux_os.h"

namespace qsh::platform {

// Whether the locale named by the first set of these variables (LC_ALL, LC_CTYPE, LANG, each
// may be null) has the code set UTF-8, judged from the name alone.
bool LocaleNamesUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

// How CreateTemp makes its files: without a name where the file system has such files, or
// always under a hidden name, as on a file system that has none (tests of that path ask it).
enum class TempFiles : std::uint8_t { kUnnamedWherePossible, kNamed };

}  // namespace qsh::platform
