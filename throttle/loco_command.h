// SPDX-License-Identifier: GPL-3.0-or-later
// A locomotive's state as its two files hold it, and a command that changes it.
//
// These are the values of the station's files for locomotives 1 to 99 (see README.md,
// "The command files"): a speed value 0 to 15 as the speed file holds it (0 stop,
// 1 emergency stop, 2 to 15 the speed steps 1 to 14), a direction, and the functions
// FL, F1 to F8 by index (0 is FL, k is Fk), so that a longer function range can be
// added without renaming anything. Plain values; any thread.
#pragma once

#include <array>
#include <optional>
#include <vector>

namespace dcc::throttle {

inline constexpr int kLowestNumber = 1;
inline constexpr int kHighestNumber = 99;

inline constexpr int kStopValue = 0;           // speed value: stop
inline constexpr int kEmergencyStopValue = 1;  // speed value: emergency stop of this locomotive
inline constexpr int kHighestSpeedValue = 15;  // speed value of step 14
inline constexpr int kHighestStep = 14;

// Function index 0 is FL (the headlight, F0), index k is Fk.
inline constexpr int kFunctionCount = 9;  // FL and F1 to F8: the lines of a function file
using FunctionStates = std::array<bool, kFunctionCount>;

// The speed value of speed step `step` (0 stop, 1 to 14): step 0 is value 0, step s is
// value s + 1. Defined for 0 to kHighestStep only.
constexpr int SpeedValueOfStep(int step) { return step == 0 ? kStopValue : step + 1; }
// The step a speed value gives: 0 for stop and for the emergency stop, else value - 1.
constexpr int StepOfSpeedValue(int value) { return value <= kEmergencyStopValue ? 0 : value - 1; }

enum class Direction { Forward, Reverse };

// What locomotive `number`'s files hold. A missing file holds the defaults: stopped,
// forward, every function off.
struct LocoState {
  int number = 0;
  int speed_value = kStopValue;
  Direction direction = Direction::Forward;
  FunctionStates functions{};
  bool has_files = false;  // its speed file or its function file exists

  friend bool operator==(const LocoState&, const LocoState&) = default;
};

struct FunctionChange {
  int index = 0;  // 0 FL, k Fk
  bool on = false;

  friend bool operator==(const FunctionChange&, const FunctionChange&) = default;
};

// A change to one locomotive: what is not given stays as its files hold it. A command
// that gives nothing names the locomotive again, so that the station reads its files.
// Changes of one function later in `functions` win over earlier ones.
struct LocoCommand {
  int number = 0;
  std::optional<int> speed_value{};
  std::optional<Direction> direction{};
  std::vector<FunctionChange> functions{};
};

// `state` with `command`'s changes applied (the number is taken from the state).
// Call CheckCommand first: indices outside the function range are skipped here.
LocoState Applied(LocoState state, const LocoCommand& command);

}  // namespace dcc::throttle
