// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/extended_command.h"

#include <string>
#include <variant>

#include "throttle/command_error.h"

namespace dcc::throttle {
namespace {

using Kind = CommandError::Kind;

std::string Loco(int number) { return "locomotive " + std::to_string(number) + ": "; }

// Serves commands, locomotive orders and configuration writes alike, so one range and one message
// hold for all of them.
void CheckExtendedNumber(int number) {
  if (number < kLowestNumber || number > kHighestExtendedNumber) {
    throw CommandError(Kind::NumberOutOfRange, Loco(number) + "numbers run from " + std::to_string(kLowestNumber) +
                                                   " to " + std::to_string(kHighestExtendedNumber));
  }
}

// How many speed steps a mode has: 14, 28, 126 (128 counts stop and emergency stop).
int StepCount(packets::SpeedSteps steps) { return packets::MaxSpeedCode(steps) - 1; }

// The highest code is one more than the step count, because code 1 is the emergency stop and step
// 1 starts at code 2: 14 steps end at code 15, 28 at 29, 128 at 127.
void CheckSpeedCode(int number, int code, packets::SpeedSteps steps) {
  const int highest = packets::MaxSpeedCode(steps);
  const int count = StepCount(steps);
  if (code < kStopValue || code > highest) {
    throw CommandError(Kind::SpeedOutOfRange,
                       Loco(number) + "speed code " + std::to_string(code) + " is outside 0 to " +
                           std::to_string(highest) + " for " + std::to_string(static_cast<int>(steps)) +
                           " steps (0 stop, 1 emergency stop, 2 to " + std::to_string(highest) +
                           " the speed steps 1 to " + std::to_string(count) + ")");
  }
}

// Step s of `from` steps as the nearest step of `to` steps; stop and emergency stop stay.
int RescaledCode(int code, packets::SpeedSteps from, packets::SpeedSteps to) {
  // Codes 0 and 1 are no speed steps and must not be scaled: the floor of 1 below would turn
  // either into code 2 and set a stopped locomotive moving.
  if (code <= kEmergencyStopValue || from == to) return code;
  const int old_count = StepCount(from);
  const int new_count = StepCount(to);
  const int step = code - 1;
  // Adding half the divisor makes the integer division round to the nearest step. Code 8 of 14
  // steps is step 7; for 28 steps (7 x 28 + 7) / 14 gives 14, so code 15.
  const int scaled = (step * new_count + old_count / 2) / old_count;
  // Step 1 of 126 scaled to 14 gives (14 + 63) / 126 = 0. Without the floor that would become code
  // 1, an emergency stop, instead of the slowest step, code 2.
  return (scaled < 1 ? 1 : scaled) + 1;
}

// Both bounds are allowed values. The caller's `what` brings its own colon and space, so
// range_name follows it directly.
void CheckRange(const std::string& what, int value, int lowest, int highest, const std::string& range_name) {
  if (value < lowest || value > highest) {
    throw CommandError(Kind::OrderOutOfRange, what + range_name + " " + std::to_string(value) + " is outside " +
                                                  std::to_string(lowest) + " to " + std::to_string(highest));
  }
}

}  // namespace

std::optional<packets::SpeedSteps> SpeedStepsOf(int steps) {
  switch (steps) {
    case 14: return packets::SpeedSteps::Fourteen;
    case 28: return packets::SpeedSteps::TwentyEight;
    case 128: return packets::SpeedSteps::OneTwentyEight;
    default: return std::nullopt;
  }
}

void CheckExtendedCommand(const ExtendedCommand& command) {
  const int number = command.number;
  CheckExtendedNumber(number);
  std::optional<packets::SpeedSteps> steps;
  if (command.steps) {
    // Stays empty when the command gives no steps, which the speed check below tells apart from a
    // given value.
    steps = SpeedStepsOf(*command.steps);
    if (!steps) {
      throw CommandError(Kind::UnknownSteps, Loco(number) + std::to_string(*command.steps) +
                                                 " speed steps are not possible (only 14, 28 or 128)");
    }
  }
  if (command.speed_code) {
    // Without steps in the command the file's steps are not known here, so the widest range
    // applies. Code 60 passes, and Applied refuses it later if the file has 28 steps.
    CheckSpeedCode(number, *command.speed_code, steps.value_or(packets::SpeedSteps::OneTwentyEight));
  }
  // An empty form compares unequal to Short, so a number above 127 passes as long as the command
  // asks for no form.
  if (command.form == packets::AddressForm::Short && number > extended::kHighestShort) {
    throw CommandError(Kind::ShortAddressOutOfRange,
                       Loco(number) + "a short address runs from 1 to " + std::to_string(extended::kHighestShort) +
                           " (above only the long form)");
  }
  for (const FunctionChange& change : command.functions) {
    if (change.index < 0 || change.index >= kExtendedFunctionCount) {
      throw CommandError(Kind::UnknownFunction,
                         Loco(number) + "there is no function F" + std::to_string(change.index) + " (only F0 to F28)");
    }
  }
}

// Works on its own copy, so a refused speed code leaves the caller's values as they were. Steps go
// first because the speed code is judged by the steps in force afterwards.
extended::LocoFile Applied(extended::LocoFile file, const ExtendedCommand& command) {
  if (command.steps) {
    if (const std::optional<packets::SpeedSteps> steps = SpeedStepsOf(*command.steps)) {
      // Must run before file.steps is overwritten, since the old steps are the scale the stored
      // code is read in.
      file.speedCode = RescaledCode(file.speedCode, file.steps, *steps);
      file.steps = *steps;
    }
  }
  if (command.speed_code) {
    // Catches what CheckExtendedCommand cannot see: code 20 alone passes there but is refused here
    // for a file of 14 steps, which ends at 15. A code given together with steps replaces the
    // rescaled one.
    CheckSpeedCode(file.number, *command.speed_code, file.steps);
    file.speedCode = *command.speed_code;
  }
  if (command.direction) file.forward = *command.direction == Direction::Forward;
  if (command.form) file.form = *command.form;
  for (const FunctionChange& change : command.functions) {
    // Keeps the shift below defined, as a negative index or one of 32 and more would not be. Such
    // a change is skipped here; the refusal comes from CheckExtendedCommand.
    if (change.index < 0 || change.index >= kExtendedFunctionCount) continue;
    const std::uint32_t bit = 1u << change.index;
    // Touches one bit and leaves the other functions alone; F3 is bit value 8. Going through the
    // list in order lets a later change of the same function win.
    file.functions = change.on ? (file.functions | bit) : (file.functions & ~bit);
  }
  return file;
}

// std::visit picks the overload for the order's type, and an order type that no overload accepts
// does not compile.
void CheckOrder(const extended::Order& order) {
  struct Checker {
    void operator()(const extended::LocoOrder& o) const { CheckExtendedNumber(o.number); }
    void operator()(const extended::TurnoutOrder& o) const {
      const std::string what = "turnout " + std::to_string(o.userAddress) + ": ";
      CheckRange(what, o.userAddress, extended::kLowestTurnout, extended::kHighestTurnout, "address");
      CheckRange(what, o.output, 0, 1, "output");
    }
    void operator()(const extended::SignalOrder& o) const {
      const std::string what = "signal " + std::to_string(o.userAddress) + ": ";
      CheckRange(what, o.userAddress, extended::kLowestSignal, extended::kHighestSignal, "address");
      CheckRange(what, o.aspect, 0, extended::kHighestAspect, "aspect");
    }
    void operator()(const extended::CvOrder& o) const {
      CheckExtendedNumber(o.loco);
      const std::string what = Loco(o.loco);
      CheckRange(what, o.cv, extended::kLowestCv, extended::kHighestCv, "CV");
      // The prefix grows to name both locomotive and CV, so a bad value reads "locomotive 3: CV 3:
      // value -1 is outside 0 to ...".
      CheckRange(what + "CV " + std::to_string(o.cv) + ": ", o.value, 0, extended::kHighestCvValue, "value");
    }
  };
  std::visit(Checker{}, order);
}

}  // namespace dcc::throttle
