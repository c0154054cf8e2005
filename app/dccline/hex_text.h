// SPDX-License-Identifier: GPL-3.0-or-later
// Hex text as dccline reads and writes it: bytes as hex words separated by blanks.
#pragma once

#include <string>
#include <string_view>

#include "common/byte_string.h"

namespace dcc::dccline {

// Appends the bytes of `text` (words of hex digits, either case, separated by spaces,
// tabs or carriage returns) to `bytes`. On a bad word returns false with `error` saying
// which word and why ("'7G' is not a hex byte", "'1FF' is over FF"); `bytes` then holds
// the words before it.
bool ParseHexBytes(std::string_view text, ByteString& bytes, std::string& error);

// Upper-case hex, single spaces between bytes: "55 55 C6".
void AppendHex(std::string& out, std::string_view bytes);
std::string HexText(std::string_view bytes);

}  // namespace dcc::dccline
