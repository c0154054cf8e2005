// SPDX-License-Identifier: GPL-3.0-or-later
// The four fixed packet lines: complete DCC packets, preamble included, already as line
// bytes for a serial line at 19200 baud 8N1.
//
// They are constants, built before main() and never changed, so any thread may read
// them. Do not read them from the initializer of another namespace-scope object: the
// order of static initialization across files is not defined.
#pragma once

#include "common/byte_string.h"

namespace dcc {

// Preamble of 10 "1" bits, idle packet FF 00 FF, packet end bit, one more "1" (11 bytes).
extern const ByteString IdlePacketLine;
// Preamble of 10 "1" bits, reset packet 00 00 00, packet end bit (16 bytes).
extern const ByteString ResetPacketLineShort;
// Preamble of 15 "1" bits: 0x55 followed by ResetPacketLineShort (17 bytes).
extern const ByteString ResetPacketLine;
// Preamble of 20 "1" bits, service-mode page-preset packet 7D 01 7C, packet end bit
// (14 bytes).
extern const ByteString PagePresetLine;

}  // namespace dcc
