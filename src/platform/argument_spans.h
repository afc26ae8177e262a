// How Windows splits its command line into arguments: pure text work, kept apart from the
// system so that it is tested on every host.
#pragma once
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace qsh::platform {

// Where each argument of a command line lies, split as CommandLineToArgvW splits it: the
// program's name ends at its closing quote or the next blank; after it blanks separate outside
// quotes, a quote after an even run of backslashes opens or closes quoting, and of a run of
// quotes every third one stands for itself. spans[i] is argument i's [begin, end), quotes and
// backslashes included.
std::vector<std::pair<std::size_t, std::size_t>> ArgumentSpans(std::u16string_view line);

}  // namespace qsh::platform
