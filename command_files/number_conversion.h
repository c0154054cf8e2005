// SPDX-License-Identifier: GPL-3.0-or-later
// The station's one number conversion, used for the mailbox lines and the status-line
// fields alike.
//
// Accepted: leading blanks (code 32 only), then either an optional "+" or "-" followed
// by decimal digits, or a "$" followed by hexadecimal digits of either case. The digits
// end at the end of the text or at the first code 0; whatever follows a code 0 is not
// read. At least one digit is required.
//
// Failure: StationError of kind NotAnInteger, "'%s' ist kein gültiger Integerwert" with
// the text for %s, for any other character before that end, for a text without a
// digit, and for a value outside the 32-bit signed range (the station converts two
// characters at a time, so it never meets one). Pure function; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace dcc {

std::int32_t ConvertNumber(std::string_view text);

}  // namespace dcc
