// One line of `dccthrottle --show`: what a locomotive's files hold, for people and for
// scripts alike, e.g.
//   Lok 7: forward, step 4 (+05), FL on, F1 off, F2 on, F3 off, F4 off, F5 off, F6 off, F7 off, F8 off
// The speed reads "stop (+00)", "emergency stop (+01)" or "step S (+VV)"; the sign and
// the two digits are the speed file's line as it would be written.
#pragma once

#include <string>

#include "throttle/loco_command.h"

namespace dcc::dccthrottle {

std::string StateText(const throttle::LocoState& state);

}  // namespace dcc::dccthrottle
