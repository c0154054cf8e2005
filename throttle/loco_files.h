// SPDX-License-Identifier: GPL-3.0-or-later
// A locomotive's speed and function files as text: what they say, and the text that
// says a given state.
//
// Read by the station's rules (station/loco_status.h, station/loco_packets.h): the
// speed file's line 1 is a sign ("+" forward, anything else reverse) and a number in
// characters 2 and 3, held to 0..15 as the station holds it when it sends it; line k
// of the function file (k = 1 to 9) turns function k - 1 on when it begins with "1".
// Written as the station's examples are: "+05" CR LF, and nine lines "1" or "0", each
// ended by CR LF. Pure functions; any thread.
#pragma once

#include <string_view>

#include "common/byte_string.h"
#include "command_files/text_lines.h"
#include "throttle/loco_command.h"

namespace dcc::throttle {

struct SpeedLine {
  int value = kStopValue;
  Direction direction = Direction::Forward;
};

// Failure: StationError (NotAnInteger) when characters 2 and 3 are not a number.
SpeedLine ReadSpeedLine(std::string_view line);
FunctionStates ReadFunctionLines(const TextLines& lines);

ByteString SpeedFileText(int value, Direction direction);  // value 0..15
ByteString FunctionFileText(const FunctionStates& functions);

}  // namespace dcc::throttle
