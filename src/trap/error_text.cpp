/*
 * Turns a run-time error number into the text that a report prints for it. The texts sit in a
 * constant table ordered by number; the compiler checks that order and the lookup relies on it for
 * a binary search. A number without an entry gets a fixed fallback, so a caller has something to
 * print for every number. The views handed out point at string literals and stay valid for the
 * whole run.
 */
#include <algorithm>
#include <array>

#include "trap/error_trap.h"

namespace qsh::trap {

namespace {

struct Entry {
  std::int32_t number;
  std::string_view text;
};

// Run-time error and I/O result texts; every one ends with a space. Sorted by number.
constexpr std::array<Entry, 48> kErrorTexts{{
    {1, "Invalid function number "},
    {2, "File not found "},
    {3, "Path not found "},
    {4, "To many open files "},
    {5, "File access denied "},
    {6, "Invalid file handle "},
    {12, "Invalid file access code "},
    {15, "Invalid drive number "},
    {16, "Cannot remove current directory "},
    {17, "Cannot rename across drives "},
    {18, "No more files "},
    {100, "Disk read error "},
    {101, "Disk write error "},
    {102, "File not assigned "},
    {103, "File not open "},
    {104, "File not open for input "},
    {105, "File not open for output "},
    {106, "Invalid numeric format "},
    {150, "Disk is write protected "},
    {151, "Bad drive request struct length "},
    {152, "Drive not ready "},
    {154, "CRC error in data "},
    {156, "Disk seek error "},
    {157, "Unknown media type "},
    {158, "Sector not found "},
    {159, "Printer out of paper "},
    {160, "Device write fault "},
    {161, "Device read fault "},
    {162, "Hardware failure "},
    {200, "Division by zero "},
    {201, "Range check error "},
    {202, "Stack overflow error "},
    {203, "Heap overflow error "},
    {204, "Invalid pointer operation "},
    {205, "Floating point overflow "},
    {206, "Floating point underflow "},
    {207, "Invalid floating point operation "},
    {208, "Overlay manager not installed "},
    {209, "Overlay file read error "},
    {210, "Object not initialized "},
    {211, "Call to abstract method "},
    {212, "Stream registration error "},
    {213, "Collection index out of range "},
    {214, "Collection overflow error "},
    {215, "Arithmetic overflow error "},
    {216, "General Protection fault "},
    {254, "Invalid File "},
    {255, "Ctrl-Break pressed "},
}};

// An entry put in the wrong place stops the build, because the binary search below would miss
// numbers in an unsorted table.
static_assert(std::is_sorted(kErrorTexts.begin(), kErrorTexts.end(),
                             [](const Entry& a, const Entry& b) { return a.number < b.number; }));

}  // namespace

std::string_view ErrorText(std::int32_t number) {
  const auto* it = std::lower_bound(kErrorTexts.begin(), kErrorTexts.end(), number,
                                    [](const Entry& e, std::int32_t n) { return e.number < n; });
  // The search stops at the first entry not below the number, so gaps have to be ruled out: 13
  // stops at 15 and fails the comparison. 300 runs to end(), which must be tested before the entry
  // is read.
  if (it != kErrorTexts.end() && it->number == number) return it->text;
  return "Not defined!";
}

}  // namespace qsh::trap
