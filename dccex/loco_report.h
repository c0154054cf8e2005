// SPDX-License-Identifier: GPL-3.0-or-later
// A locomotive as the protocol reports it: "<l CAB 0 SPEEDBYTE FUNCTMAP>".
//
// The report is what goes on the line: the station's stored status line of the
// locomotive, read as the packet composition reads it (loco_packets.h: "+" forward, the
// speed value held to 0..15, a flag on when its column holds "1"). SPEEDBYTE is the
// speed mapped back to 128 steps (speed_mapping.h); FUNCTMAP has bit n set for Fn on
// (F0 = FL). A locomotive that was never on the line reports stopped, forward, every
// function off.
//
// Pure functions; any thread.
#pragma once

#include <string>

#include "common/byte_string.h"
#include "throttle/loco_command.h"

namespace dcc::dccex {

// The state that `status_line` (StationCore::StoredStatus) sends for locomotive
// `number`; the defaults for an empty line or one the composition refuses.
throttle::LocoState LineStateOfStatus(int number, const ByteString& status_line);

// "<l 3 0 138 1>" (no line end).
std::string LocoReport(const throttle::LocoState& state);

}  // namespace dcc::dccex
