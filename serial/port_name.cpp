// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/port_name.h"

#include <charconv>

namespace dcc {

// Chooses the backend from the spelling alone, trying the exact "sim", then a leading slash, then
// COM with a number; a name that fits none gets the default target, Missing.
PortTarget ResolvePortName(std::string_view name) {
  using Kind = PortTarget::Kind;
  if (name == "sim") return {Kind::Simulated, {}};
  if (name.starts_with('/')) return {Kind::Tty, std::string(name)};

  const bool com = name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
                   (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm');
  if (!com) return {};
  const std::string_view digits = name.substr(3);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // All the remaining characters must form a number without a leading zero: COM3 gives /dev/ttyS2,
  // while COM0, COM01 and COM1x are refused.
  if (error != std::errc{} || end != digits.data() + digits.size() || number == 0 || digits[0] == '0')
    return {};
  return {Kind::Tty, "/dev/ttyS" + std::to_string(number - 1)};
}

}  // namespace dcc
