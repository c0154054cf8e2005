// dccthrottle's command line: the three forms, checked before anything is touched.
//
//   dccthrottle [--dir DIR] [--wait SECONDS] LOCO [--speed VALUE | --step 0..14]
//               [--forward | --reverse] [--fl on|off] [--f1 on|off] ... [--f8 on|off]
//   dccthrottle [--dir DIR] [--wait SECONDS] --stop
//   dccthrottle [--dir DIR] --show [LOCO]
//   dccthrottle --help
//
// Options in any order; each at most once. The range of LOCO and of --speed is the
// command writer's to check (it refuses with its own message); everything else here.
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "throttle/loco_command.h"

namespace dcc::dccthrottle {

inline constexpr auto kDefaultWait = std::chrono::seconds(5);

struct ThrottleOptions {
  enum class Mode { Command, Stop, Show, Help };
  Mode mode = Mode::Command;
  std::filesystem::path directory = ".";
  std::chrono::milliseconds wait = kDefaultWait;
  std::optional<int> loco;         // Command: always; Show: when given
  throttle::LocoCommand command;  // Command: the changes, with command.number = *loco
};

// A command line that is not one of the forms, with the reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `args` without the program name. Failure: UsageError.
ThrottleOptions ParseThrottleOptions(std::span<const std::string_view> args);

}  // namespace dcc::dccthrottle
