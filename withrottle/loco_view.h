// SPDX-License-Identifier: GPL-3.0-or-later
// A locomotive as the protocol shows it: what a session tells its throttles and checks
// commands against, made by the server from what the command files hold (the stored
// status of a LokN locomotive, or its files; an extended one's DccN.txt).
//
//   LokN files (1..99)   short address, 14 steps, F0 (FL) to F8
//   DccN.txt             its address form and steps, F0 to F28
// The speed is the protocol's (speed_steps.h): -1 an emergency stop, 0 stop, 1..126.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>

#include "extended/loco_file.h"
#include "packets/compose_packet.h"
#include "throttle/command_writer.h"
#include "throttle/loco_command.h"

namespace dcc::withrottle {

inline constexpr int kReportedFunctions = 29;  // F0 to F28: what every client knows

struct LocoView {
  int number = 0;
  throttle::LocoKind kind = throttle::LocoKind::Specified;
  packets::AddressForm form = packets::AddressForm::Short;
  int steps = 14;  // 14, 28 or 128
  int speed = 0;   // -1, 0..126
  throttle::Direction direction = throttle::Direction::Forward;
  std::uint32_t functions = 0;  // bit n = Fn on

  // F0..F8 for a LokN locomotive, F0..F28 for an extended one.
  int FunctionCount() const {
    return kind == throttle::LocoKind::Specified ? throttle::kFunctionCount
                                                 : throttle::kExtendedFunctionCount;
  }
  bool FunctionOn(int n) const { return n >= 0 && n < 32 && ((functions >> n) & 1u) != 0; }

  friend bool operator==(const LocoView&, const LocoView&) = default;
};

// A locomotive of the LokN files with what they (or its stored status) hold.
LocoView ViewOf(const throttle::LocoState& state);

// An extended locomotive with what its file holds (extended::NewLocoFile when none).
LocoView ViewOf(const extended::LocoFile& file);

}  // namespace dcc::withrottle
