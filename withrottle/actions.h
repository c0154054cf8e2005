// SPDX-License-Identifier: GPL-3.0-or-later
// What a session asks the server to do: the work that reaches the station (through the
// command writer, the station's interface) and the look-ups only the server can make.
//
//   LocoOrder         a change to one locomotive in the protocol's values; the command
//                     writer's thread turns it into a LocoCommand (LokN files) or an
//                     ExtendedCommand (DccN.txt) with the file's steps, as the DCC-EX
//                     server does, and then tells every session the locomotive's new
//                     state (Session::LocoChanged)
//   ReadLoco          read a locomotive's state and tell it (LocoChanged), or why it
//                     cannot be had (LocoUnavailable): an add waits for it
//   PowerOrder        track power: off is the station's emergency stop ("Notaus"), on
//                     its "Notaus-Reset"; every session is told the result (PowerChanged)
//   TurnoutOrder      a turnout (extended::TurnoutOrder, the mailbox's "Weiche U 0|1");
//                     every session is told (TurnoutChanged)
//   DeviceIdentified  the client's id: an older live session with the same id hands its
//                     locomotives to this one (Session::TakeOver) and is closed
//
// Plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "extended/order_line.h"
#include "throttle/command_writer.h"
#include "throttle/extended_command.h"
#include "throttle/loco_command.h"

namespace dcc::withrottle {

struct LocoOrder {
  int number = 0;
  throttle::LocoKind kind = throttle::LocoKind::Specified;  // as the session last saw it
  std::optional<int> speed{};  // the protocol's: -1 emergency stop, 0..126
  std::optional<throttle::Direction> direction{};
  std::optional<int> steps{};  // 14, 28 or 128; extended locomotives only
  std::vector<throttle::FunctionChange> functions{};  // F0..F8 (LokN), F0..F28

  friend bool operator==(const LocoOrder&, const LocoOrder&) = default;
};

struct ReadLoco {
  int number = 0;
  friend bool operator==(const ReadLoco&, const ReadLoco&) = default;
};

struct PowerOrder {
  bool on = false;
  friend bool operator==(const PowerOrder&, const PowerOrder&) = default;
};

struct DeviceIdentified {
  std::string id;
  friend bool operator==(const DeviceIdentified&, const DeviceIdentified&) = default;
};

using TurnoutOrder = extended::TurnoutOrder;  // output 1 thrown, 0 closed

using Action = std::variant<LocoOrder, ReadLoco, PowerOrder, TurnoutOrder, DeviceIdentified>;

// The command for a locomotive of the LokN files: the speed as the speed file's value.
throttle::LocoCommand ToLocoCommand(const LocoOrder& order);

// The command for an extended locomotive whose file has `file_steps` (14, 28, 128): the
// speed as the code of the steps the file has afterwards (the order's, when it sets them).
throttle::ExtendedCommand ToExtendedCommand(const LocoOrder& order, int file_steps);

}  // namespace dcc::withrottle
