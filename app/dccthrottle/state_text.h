// SPDX-License-Identifier: GPL-3.0-or-later
// One line of `dccthrottle --show`: what a locomotive's files hold, for people and for
// scripts alike, e.g.
//   Lok 7: forward, step 4 (+05), FL on, F1 off, F2 on, F3 off, F4 off, F5 off, F6 off, F7 off, F8 off
// The speed reads "stop (+00)", "emergency stop (+01)" or "step S (+VV)"; the sign and
// the two digits are the speed file's line as it would be written.
//
// An extended locomotive's line says what its file DccN.txt holds, e.g.
//   Dcc 300: forward, step 63 (+64), 128 steps, long address, functions on: F0, F28
// with "all functions off" when none is on, and the file's line 1 in brackets.
#pragma once

#include <string>

#include "extended/loco_file.h"
#include "throttle/loco_command.h"

namespace dcc::dccthrottle {

std::string StateText(const throttle::LocoState& state);
std::string ExtendedStateText(const extended::LocoFile& file);

}  // namespace dcc::dccthrottle
