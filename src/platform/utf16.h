// UTF-16, the form of Windows' names, command line and console, and the UTF-8 in which the
// program holds them. A Windows name may hold an unpaired surrogate; it is kept as the three
// bytes UTF-8 would give its code point (as WTF-8 does), so every name converts back to the
// name it was.
#pragma once
#include <string>
#include <string_view>

namespace qsh::platform {

std::string Utf8FromUtf16(std::u16string_view text);

// Appends the UTF-8 form of code point cp (a surrogate too, see above).
void AppendUtf8(char32_t cp, std::string& out);

// False when text holds bytes that are no UTF-8 (an unpaired surrogate's three bytes are
// taken); out then holds U+FFFD for each such byte, for display.
bool Utf16FromUtf8(std::string_view text, std::u16string& out);

}  // namespace qsh::platform
