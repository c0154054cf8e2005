// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/modem_inputs.h"

#include <algorithm>
#include <cctype>

namespace dcc {
namespace {

// Turns modem inputs into names by indexing one table with the enum value, and parses a name by
// comparing it with the same entries, so the table must keep the enum's order.
constexpr std::string_view kNames[] = {"CTS", "DSR", "DCD"};
static_assert(std::size(kNames) == kModemInputs.size());

}  // namespace

std::string_view ModemInputName(ModemInput input) { return kNames[IndexOf(input)]; }

std::optional<ModemInput> ParseModemInput(std::string_view name) {
  for (ModemInput input : kModemInputs) {
    const std::string_view known = ModemInputName(input);
    // Only the argument is upper-cased, so the table's names must stay in capitals.
    if (std::equal(name.begin(), name.end(), known.begin(), known.end(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == b;
        }))
      return input;
  }
  return std::nullopt;
}

}  // namespace dcc
