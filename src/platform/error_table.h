// A system's table of its own error numbers and the DOS numbers they stand for; each system
// keeps one (linux/errno_codes.cpp, windows/win32_codes.cpp) and looks it up here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos_codes.h"

namespace qsh::platform {

// Marks a row whose DOS number depends on what the operation was doing (see FailureOf).
inline constexpr IoCode kByOperation = 0;

struct ErrorRow {
  std::uint32_t error;  // the system's own number
  IoCode code;          // the DOS number, or kByOperation
  const char* note;
};

// The DOS number of a system error: its row's, or the operation's failure where none fits.
constexpr IoCode DosCodeByTable(std::span<const ErrorRow> table, std::uint32_t error, IoOp op) {
  for (const ErrorRow& row : table) {
    if (row.error == error) return row.code == kByOperation ? FailureOf(op) : row.code;
  }
  return FailureOf(op);
}

// Whether no error number has two rows.
constexpr bool RowsAreDistinct(std::span<const ErrorRow> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      if (table[i].error == table[j].error) return false;
    }
  }
  return true;
}

}  // namespace qsh::platform
