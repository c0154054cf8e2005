// SPDX-License-Identifier: GPL-3.0-or-later
#include "withrottle/loco_view.h"

#include <algorithm>

#include "withrottle/speed_steps.h"

namespace dcc::withrottle {

// Builds the same LocoView from either source, a stored LokN state or an extended file, so that
// later code need not care which one it came from. Both overloads clamp the stored speed before
// converting it to the protocol's scale, and pack the functions into one bit mask.
LocoView ViewOf(const throttle::LocoState& state) {
  LocoView view;
  view.number = state.number;
  view.kind = throttle::LocoKind::Specified;
  view.form = packets::AddressForm::Short;
  view.steps = throttle::kHighestStep;
  // The station sends a value as it is, held to 0..15.
  view.speed = ReportedSpeedOf(std::clamp(state.speed_value, throttle::kStopValue,
                                          throttle::kHighestSpeedValue),
                               view.steps);
  view.direction = state.direction;
  for (int n = 0; n < throttle::kFunctionCount; ++n) {
    // F0 is bit 0, so F0 and F3 on give 9.
    if (state.functions[n]) view.functions |= 1u << n;
  }
  return view;
}

LocoView ViewOf(const extended::LocoFile& file) {
  LocoView view;
  view.number = file.number;
  view.kind = throttle::LocoKind::Extended;
  view.form = file.form;
  view.steps = static_cast<int>(file.steps);
  // With 28 steps the codes run from 0 to 29; a stored 40 is read as 29.
  view.speed = ReportedSpeedOf(std::clamp(file.speedCode, 0, view.steps + 1), view.steps);
  view.direction = file.forward ? throttle::Direction::Forward : throttle::Direction::Reverse;
  view.functions = file.functions & packets::kAllFunctions;
  return view;
}

}  // namespace dcc::withrottle
