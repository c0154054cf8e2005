// SPDX-License-Identifier: GPL-3.0-or-later
// A command to an extended locomotive (its file DccN.txt, see extended/loco_file.h), the
// checks that refuse a bad one or a bad one-shot order before any file is touched, and
// the change a command makes to the file's values.
//
// An extended locomotive is any number 1 to 10239 with 14, 28 or 128 speed steps, a
// short (1..127) or long address and the functions F0 to F28 (index n is Fn). Its speed
// is a speed code as the file holds it: 0 stop, 1 emergency stop, 2 .. steps + 1 the
// speed steps 1 .. steps. Plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <vector>

#include "extended/extended_limits.h"
#include "extended/loco_file.h"
#include "extended/order_line.h"
#include "packets/compose_packet.h"
#include "throttle/loco_command.h"

namespace dcc::throttle {

inline constexpr int kHighestExtendedNumber = extended::kHighestLoco;             // 10239
inline constexpr int kExtendedFunctionCount = extended::kHighestFunction + 1;      // F0 to F28
inline constexpr int kHighestSpeedCode = 127;  // of 128 steps; 29 of 28, 15 of 14

// A change to one extended locomotive: what is not given stays as its file holds it (a
// locomotive without a file: extended::NewLocoFile). A command that gives nothing names
// the locomotive again. Changes of one function later in `functions` win.
//
// Steps changed without a speed code keep the speed: stop and emergency stop stay,
// step s becomes the nearest step of the new range, at least 1 (round(s x new / old)
// with 14, 28 and 126 steps).
struct ExtendedCommand {
  int number = 0;
  std::optional<int> speed_code{};  // 0 .. steps + 1 of the steps the file has afterwards
  std::optional<Direction> direction{};
  std::optional<int> steps{};       // 14, 28 or 128
  std::optional<packets::AddressForm> form{};  // short only up to 127
  std::vector<FunctionChange> functions{};     // index 0 .. 28
};

// 14, 28, 128 as the file's steps; nothing for any other number.
std::optional<packets::SpeedSteps> SpeedStepsOf(int steps);

// Refuses what is wrong whatever the file holds: a number outside 1..10239 (NumberOutOfRange),
// steps other than 14, 28, 128 (UnknownSteps), a speed code outside 0..127 or outside
// the range of the steps given (SpeedOutOfRange), short for 128 and above
// (ShortAddressOutOfRange), a function outside F0..F28 (UnknownFunction).
void CheckExtendedCommand(const ExtendedCommand& command);

// `file` with `command`'s changes. Failure: SpeedOutOfRange when the speed code does not
// fit the steps the file has afterwards (the rest is CheckExtendedCommand's).
extended::LocoFile Applied(extended::LocoFile file, const ExtendedCommand& command);

// Refuses a one-shot order out of its ranges (OrderOutOfRange) or a locomotive number
// outside 1..10239 (NumberOutOfRange). Does not look at whether the line can carry it.
void CheckOrder(const extended::Order& order);

}  // namespace dcc::throttle
