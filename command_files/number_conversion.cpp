// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/number_conversion.h"

#include <limits>

#include "command_files/station_error.h"

namespace dcc {
namespace {

// Value of a digit in `base` (10 or 16), or -1 when `c` is none.
int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t ConvertNumber(std::string_view text) {
  const auto fail = [text] { return StationError(StationError::Kind::NotAnInteger, text); };
  // Without a code 0, find gives npos and the whole text is kept. The mailbox line "Lok3" arrives
  // here as "3" and code 0, which leaves "3".
  const std::string_view digits_end = text.substr(0, text.find('\0'));

  std::size_t pos = 0;
  while (pos < digits_end.size() && digits_end[pos] == ' ') ++pos;

  bool negative = false;
  int base = 10;
  if (pos < digits_end.size()) {
    // Takes at most one prefix. A second one, as in "-$5" or "+-5", reaches the digit loop and
    // fails there.
    switch (digits_end[pos]) {
      case '-':
        negative = true;
        [[fallthrough]];
      case '+':
        ++pos;
        break;
      case '$':
        base = 16;
        ++pos;
        break;
      default:
        break;
    }
  }
  // Catches texts with no digit at all: empty, only blanks, or a lone sign or "$".
  if (pos == digits_end.size()) throw fail();

  // The magnitude may reach 2^31 for the most negative value.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; pos < digits_end.size(); ++pos) {
    const int digit = DigitValue(digits_end[pos], base);
    if (digit < 0) throw fail();
    magnitude = magnitude * base + digit;
    // Checking after each digit keeps the magnitude at or below 2^31 before the next
    // multiplication, so the 64-bit value cannot overflow however long the text is.
    if (magnitude > kLimit) throw fail();
  }
  // 2147483648 is accepted only after a minus sign; "$80000000" fails as well.
  if (!negative && magnitude == kLimit) throw fail();
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace dcc
