// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended_station/extended_options.h"

namespace dcc {

// Tests the pulse against both limits, ends included: 20 and 1000 give an empty string, 19 and
// 1001 the message.
std::string AccessoryPulseRefusal(long long milliseconds) {
  if (milliseconds >= kLeastAccessoryPulse.count() && milliseconds <= kMostAccessoryPulse.count()) return {};
  return "the accessory pulse takes " + std::to_string(kLeastAccessoryPulse.count()) + " to " +
         std::to_string(kMostAccessoryPulse.count()) + " ms";
}

}  // namespace dcc
