// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8 text checked and decoded: the roster's names and labels go into every front end
// (the web page's JSON, the DCC-EX and WiThrottle replies), so they must be well-formed.
//
// Well-formed is the Unicode standard's definition (table 3-7): no overlong forms, no
// surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no stray continuation bytes and no
// sequence cut short.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dcc::roster {

// The code points of `text`, or nothing when it is not well-formed UTF-8.
std::optional<std::u32string> DecodeUtf8(std::string_view text);

// A control character: U+0000..U+001F, U+007F and U+0080..U+009F.
constexpr bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace dcc::roster
