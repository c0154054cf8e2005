// SPDX-License-Identifier: GPL-3.0-or-later
// What the protocol asks of an extended locomotive or as a one-shot order (--extended),
// carried out on the station's writer thread (writer_jobs.h): there the locomotive's
// file DccN.txt is read, so that a protocol speed is mapped by the steps the file gives
// and a configuration write is framed in the address form the file gives.
//
// The report of an extended locomotive is what its file holds (the station sends it
// from the poll that takes the mailbox on): "<l CAB 0 SPEEDBYTE FUNCTMAP>" with the
// speed mapped back (speed_mapping.h) and FUNCTMAP bit n for Fn, F0 to F28.
//
// Plain values and functions; any thread (the writer one object at a time).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extended/loco_file.h"
#include "extended/order_line.h"
#include "packets/compose_packet.h"
#include "throttle/command_writer.h"
#include "throttle/loco_change.h"

namespace dcc::dccex {

// A throttle command to an extended locomotive in the protocol's own values.
struct ExtendedThrottle {
  int number = 0;                                  // 1..10239
  std::optional<int> speed{};                      // protocol speed -1..126
  std::optional<throttle::Direction> direction{};
  std::vector<throttle::FunctionChange> functions{};  // F0..F28

  friend bool operator==(const ExtendedThrottle&, const ExtendedThrottle&) = default;
};

// "<l 300 0 192 268435457>" (no line end).
std::string ExtendedLocoReport(const extended::LocoFile& file);

// The code in the file of an extended locomotive with `steps` for protocol speed
// `speed` (speed_mapping.h: SpeedCodeOfProtocolSpeed); a throttle::SpeedScale.
int SpeedCodeForSteps(int speed, packets::SpeedSteps steps);

// `command` as the writer's change: an extended locomotive, the speed scaled by the
// steps its file has when the change is carried out (SpeedCodeForSteps).
throttle::LocoChange ExtendedChange(const ExtendedThrottle& command);

// The report of extended locomotive `number`. Failure: CommandError, as ReadExtended.
std::string ReportExtended(const throttle::CommandWriter& writer, int number);

}  // namespace dcc::dccex
