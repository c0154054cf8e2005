// SPDX-License-Identifier: GPL-3.0-or-later
#include "withrottle/actions.h"

#include "withrottle/speed_steps.h"

namespace dcc::withrottle {

// Copies a throttle's order field by field into the command for its kind of locomotive, recoding
// only the speed; a speed the order lacks is left at the command's default.
throttle::LocoCommand ToLocoCommand(const LocoOrder& order) {
  throttle::LocoCommand command;
  command.number = order.number;
  if (order.speed) command.speed_value = SpeedCodeOf(*order.speed, throttle::kHighestStep);
  command.direction = order.direction;
  command.functions = order.functions;
  return command;
}

throttle::ExtendedCommand ToExtendedCommand(const LocoOrder& order, int file_steps) {
  throttle::ExtendedCommand command;
  command.number = order.number;
  command.steps = order.steps;
  // Steps set by the order win over file_steps: an order for 28 steps on a 128-step file has its
  // speed coded for 28.
  if (order.speed) command.speed_code = SpeedCodeOf(*order.speed, order.steps.value_or(file_steps));
  command.direction = order.direction;
  command.functions = order.functions;
  return command;
}

}  // namespace dcc::withrottle
