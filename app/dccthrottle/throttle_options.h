// SPDX-License-Identifier: GPL-3.0-or-later
// dccthrottle's command line: its forms, checked before anything is touched.
//
//   dccthrottle [--dir DIR] [--wait SECONDS] LOCO [--speed VALUE | --step 0..14]
//               [--forward | --reverse] [--fl on|off] [--f1 on|off] ... [--f8 on|off]
//   dccthrottle [--dir DIR] [--wait SECONDS] --dcc N [--speed CODE | --step STEP]
//               [--steps 14|28|128] [--short | --long] [--forward | --reverse]
//               [--f0 on|off] ... [--f28 on|off]
//   dccthrottle [--dir DIR] [--wait SECONDS] --turnout U (--thrown | --closed)
//   dccthrottle [--dir DIR] [--wait SECONDS] --signal U --aspect A
//   dccthrottle [--dir DIR] [--wait SECONDS] (LOCO | --dcc N) --cv CV --value V
//   dccthrottle [--dir DIR] [--wait SECONDS] --stop
//   dccthrottle [--dir DIR] [--wait SECONDS] (--power on|off | --stop-all | --status)
//   dccthrottle [--dir DIR] [--wait SECONDS] (--prog-read CV | --prog-write CV --value V |
//               --prog-address [N])
//   dccthrottle [--dir DIR] --show [LOCO | --dcc N]
//   dccthrottle [--dir DIR] --clear-mailbox [with any form that writes: a command,
//               an order or --stop]
//   dccthrottle --help
//
// Options in any order; each at most once. The ranges of numbers (locomotives, speeds,
// addresses, CVs) are the command writer's to check (it refuses with its own message);
// everything else here. Pure functions; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "extended/order_line.h"
#include "programming/operations.h"
#include "throttle/extended_command.h"
#include "throttle/loco_command.h"

namespace dcc::dccthrottle {

inline constexpr auto kDefaultWait = std::chrono::seconds(5);

struct ThrottleOptions {
  enum class Mode { Command, Extended, Order, Stop, Show, Clear, Help, Power, StopAll, Status, Prog };
  Mode mode = Mode::Command;
  std::filesystem::path directory = ".";
  std::chrono::milliseconds wait = kDefaultWait;
  bool clear_mailbox = false;            // first move what the station refuses aside (Clear: only that)
  std::optional<int> loco;               // Command: always; Show: when given
  std::optional<int> dcc;                // Extended: always; Show: when given
  throttle::LocoCommand command;         // Command: the changes, with command.number = *loco
  throttle::ExtendedCommand extended{};  // Extended: the changes, with extended.number = *dcc
  extended::Order order{};               // Order: a turnout, signal or configuration write
  bool power_on = false;                 // Power: on (true) or off
  programming::ProgRequest prog{};       // Prog: read or write a CV, read or write the address
};

// A command line that is not one of the forms, with the reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `args` without the program name. Failure: UsageError.
ThrottleOptions ParseThrottleOptions(std::span<const std::string_view> args);

}  // namespace dcc::dccthrottle
