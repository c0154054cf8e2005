// SPDX-License-Identifier: GPL-3.0-or-later
// Longer preambles for the packets of a stream, without touching the packets.
//
// Every packet line that the encoder or the fixed lines give carries its own preamble
// (10 or 11 "1" bits for an encoded message, 10 for the idle packet, 15 for the reset
// packet), the packet from its start bit to its end bit, and then zero to four more
// "1" bits that run into the preamble of the packet after it. A decoder counts a
// packet's preamble from the end bit of the packet before it, so within one stream a
// packet has its own preamble plus the trailing "1" bits of the line before it.
//
// JoinPacketLines joins the lines of a stream in order and, where a packet would have
// fewer than the wanted "1" bits before its start bit, puts whole 0x55 bytes (five "1"
// bits each) in front of its line. The first packet of a stream counts nothing from
// before: a stream may follow a pause (after a synchronous write, after a late
// transmit-empty event), and a pause stretches the last bit of the stream before into
// no bit at all. The packet bytes, and the order and number of the lines, stay as given.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <span>
#include <string_view>

#include "common/byte_string.h"

namespace dcc {

// What one packet line carries, read off its bytes by the line code.
struct PacketLineShape {
  bool packet = false;   // line bytes only, carrying "1" bits, a start bit, whole bytes
                         // each followed by a separator bit, the end bit, then "1" bits only
  int preamble = 0;      // "1" bits before the start bit
  int trailingOnes = 0;  // "1" bits after the end bit
};

PacketLineShape ShapeOfPacketLine(std::string_view line);

// Lines joined one after the other. With minPreamble 0 they are joined as they are.
// Otherwise every packet gets at least minPreamble "1" bits before its start bit,
// counting the trailing "1" bits of the packet line right before it in `lines` (none
// for the first line): ceil(missing / 5) bytes 0x55 go in front of its line, so a
// packet ends up with at most four bits more than asked. An empty line adds nothing
// and keeps the lines around it together; a line that is not one whole packet is
// joined as it is, and the packet after it counts nothing from it.
ByteString JoinPacketLines(std::span<const ByteString> lines, int minPreamble);

}  // namespace dcc
