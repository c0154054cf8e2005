// SPDX-License-Identifier: GPL-3.0-or-later
#include "withrottle/writer_jobs.h"

#include "withrottle/speed_steps.h"

namespace dcc::withrottle {
namespace {

// The protocol's speed as the code of an extended locomotive with `steps`.
int ScaleSpeed(int speed, packets::SpeedSteps steps) { return SpeedCodeOf(speed, static_cast<int>(steps)); }

}  // namespace

// The two branches differ in when the speed is converted: a Specified order's is final on return,
// while any other kind leaves with its raw speed and a function to convert it later.
throttle::LocoChange ChangeOf(const LocoOrder& order) {
  if (order.kind == throttle::LocoKind::Specified) {
    const throttle::LocoCommand command = ToLocoCommand(order);
    // `speed_value` already comes converted from ToLocoCommand, so `scale` is left unset; setting
    // it here too would ask for a second conversion.
    return throttle::LocoChange{.number = command.number,
                                .target = throttle::LocoTarget::Specified,
                                .speed = command.speed_value,
                                .direction = command.direction,
                                .functions = command.functions};
  }
  // `speed` is still the protocol's number and means nothing to the files without `scale`, so the
  // two must be set together.
  return throttle::LocoChange{.number = order.number,
                              .target = throttle::LocoTarget::Extended,
                              .speed = order.speed,
                              .scale = &ScaleSpeed,
                              .direction = order.direction,
                              .steps = order.steps,
                              .functions = order.functions};
}

std::optional<LocoView> ViewOfResult(const throttle::LocoResult& result) {
  if (result.specified) return ViewOf(result.specified->state);
  // An extended state wraps its file contents in `file`, the only part a view is built from.
  if (result.extended) return ViewOf(result.extended->state.file);
  return std::nullopt;
}

LocoView ReadView(const throttle::CommandWriter& files, int number) {
  // The kind is looked up on each call, before either read, because it decides which reader fits
  // the number; every kind but Specified is read as extended.
  return files.KindOf(number) == throttle::LocoKind::Specified ? ViewOf(files.ReadState(number))
                                                               : ViewOf(files.ReadExtended(number).file);
}

extended::Order OrderOf(const TurnoutOrder& order) { return extended::Order(order); }

}  // namespace dcc::withrottle
