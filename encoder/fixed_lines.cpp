// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/fixed_lines.h"

namespace dcc {

const ByteString IdlePacketLine = "\x55\x55\x56\x55\xC6\xC6\xC6\xC6\xC6\x55\x55";
// The 26 zeros of 0xC6 plus 0x78's "01" make three start bits, 24 zero data bits and the end bit.
const ByteString ResetPacketLineShort = "\x55\x55" + ByteString(13, '\xC6') + "\x78";
// Must stay below ResetPacketLineShort: dynamic initialization within a file follows definition
// order.
const ByteString ResetPacketLine = "\x55" + ResetPacketLineShort;
const ByteString PagePresetLine = "\x55\x55\x55\x55\xC6\x55\x78\xC6\xC6\xC6\xC6\x99\x55\x66";

}  // namespace dcc
