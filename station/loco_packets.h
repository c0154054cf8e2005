// SPDX-License-Identifier: GPL-3.0-or-later
// The three DCC packets of one locomotive, composed from its status line.
//
// From the status line (see loco_status.h) come the address byte and three
// instruction bytes, bit 7 first:
//   speed and direction  0 1 D FL S3 S2 S1 S0   D = 1 when column 14 is "+"
//   function group one   1 0 0 FL F4 F3 F2 F1
//   function group two   1 0 1 1  F8 F7 F6 F5
// A flag is on when its column holds "1". The address is the number in columns 5 and
// 6 (low 8 bits); the speed is the number in columns 15 and 16, held to 0..15 so that
// an out-of-range speed never spills into the direction, headlight or instruction
// bits (+16 with the headlight on would otherwise become a group-one instruction).
//
// Failure: the conversion's StationError for an address or speed field that is not a
// number; EncodeError from the encoder passes unchanged. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/byte_string.h"

namespace dcc {

struct LocoMessages {
  std::uint8_t address = 0;
  std::uint8_t speed = 0;      // speed and direction, with the headlight
  std::uint8_t group_one = 0;  // FL, F1 to F4
  std::uint8_t group_two = 0;  // F5 to F8

  friend bool operator==(const LocoMessages&, const LocoMessages&) = default;
};

// Encoded line bytes of the three packets, in sending order within a locomotive.
struct LocoPackets {
  ByteString speed;
  ByteString group_one;
  ByteString group_two;
};

LocoMessages ComposeLocoMessages(std::string_view status_line);

// The address byte the packets of `status_line` go to (its number columns).
std::uint8_t LocoAddress(std::string_view status_line);

// `status_line` with its speed held at the emergency stop (speed columns "01"), its
// direction, headlight and functions kept: what "stop all" sends for a locomotive until
// its files hold the stop (station_core.h, "Held speeds").
ByteString HeldStatusLine(std::string_view status_line);

// ComposeLocoMessages, then EncodeMessage of each two-byte message (address,
// instruction), speed first, then group one, then group two.
LocoPackets ComposeLocoPackets(std::string_view status_line);

}  // namespace dcc
