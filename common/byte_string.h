// SPDX-License-Identifier: GPL-3.0-or-later
// Byte strings: counted strings of 8-bit characters used for text and raw line bytes alike.
#pragma once

#include <string>

namespace dcc {

// Any of the values 0x00 to 0xFF may appear; positions in comments count from 1.
using ByteString = std::string;

}  // namespace dcc
