// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's speeds and speed-step modes against a locomotive's speed steps.
//
// The protocol speaks in 126 steps: V0 stop, V1 to V126; from the server a speed below
// 0 reports an emergency stop. A locomotive has 14 steps (the LokN files, and DccN.txt
// with 14), 28 or 128 (DccN.txt); its file holds a speed code: 0 stop, 1 emergency
// stop, 2 .. steps + 1 the steps 1 .. steps. The mapping is the DCC-EX server's
// (dccex/speed_mapping.h), so both protocols drive a locomotive alike:
//   to the file   V0 -> 0, emergency stop -> 1, Vs -> ceil(s x n / 126) + 1 with n = 14,
//                 28, or 126 for 128 steps (where it is s + 1, as it is)
//   back          code 0 -> V0, 1 -> V-1, c -> round((c - 1) x 126 / n), halves down,
//                 so a speed sent back and sent again gives the same code
// Step modes (the action s<mode>): 1 = 128 steps, 2 = 28, 8 = 14; 4 (27 steps) and 16
// (28 with interleaved steps) are not served.
//
// Both are tables checked at compile time below. Pure functions; any thread.
#pragma once

#include <array>
#include <optional>

#include "dccex/speed_mapping.h"

namespace dcc::withrottle {

inline constexpr int kHighestSpeed = dccex::kHighestSpeed;         // 126
inline constexpr int kEmergencyStopSpeed = dccex::kEmergencyStopSpeed;  // -1

// The step count the DCC-EX mapping is stated in: 126 for 128 steps (step 0 of the
// 128 is stop, 127 emergency stop in the packet), else the steps themselves.
constexpr int MappingSteps(int steps) { return steps == 128 ? kHighestSpeed : steps; }

// The file's speed code for protocol speed `speed` (-1 for the emergency stop, 0..126).
constexpr int SpeedCodeOf(int speed, int steps) {
  return dccex::SpeedCodeOfProtocolSpeed(speed, MappingSteps(steps));
}

// The protocol speed reported for a speed code: -1 for the emergency stop.
constexpr int ReportedSpeedOf(int code, int steps) {
  if (code == 1) return kEmergencyStopSpeed;
  return dccex::SpeedByteOfCode(code, MappingSteps(steps), false) - (code == 0 ? 0 : 1);
}

struct StepModeRow {
  int mode;   // in "s<mode>"
  int steps;  // of the locomotive
};

// clang-format off
inline constexpr auto kStepModes = std::to_array<StepModeRow>({
  {1, 128},
  {2,  28},
  {8,  14},
});
// clang-format on

constexpr std::optional<int> StepsOfMode(int mode) {
  for (const StepModeRow& row : kStepModes) {
    if (row.mode == mode) return row.steps;
  }
  return std::nullopt;
}

constexpr int ModeOfSteps(int steps) {
  for (const StepModeRow& row : kStepModes) {
    if (row.steps == steps) return row.mode;
  }
  return 0;
}

struct SpeedRow {
  int steps;     // of the locomotive
  int speed;     // sent by the client
  int code;      // in the file
  int reported;  // sent back
};

// Rows a reader can check against the rule above: the ends of each range and the steps
// where rounding decides.
// clang-format off
inline constexpr auto kSpeedRows = std::to_array<SpeedRow>({
  { 14,   0,   0,   0},
  { 14,  -1,   1,  -1},
  { 14,   1,   2,   9},  // ceil(14 / 126) = step 1, back 9 x 1
  { 14,   9,   2,   9},
  { 14,  10,   3,  18},
  { 14,  63,   8,  63},  // 63 x 14 / 126 = step 7 exactly, back 9 x 7
  { 14, 126,  15, 126},
  { 28,   1,   2,   4},  // step 1: 126 / 28 = 4.5, half down
  { 28,   4,   2,   4},
  { 28,   5,   3,   9},
  { 28,  67,  16,  67},  // step 15: 67.5, half down, and back to step 15
  { 28, 126,  29, 126},
  {128,   1,   2,   1},
  {128,  63,  64,  63},
  {128, 126, 127, 126},
  {128,  -1,   1,  -1},
});
// clang-format on

constexpr bool RowsHold() {
  for (const SpeedRow& row : kSpeedRows) {
    if (SpeedCodeOf(row.speed, row.steps) != row.code) return false;
    if (ReportedSpeedOf(row.code, row.steps) != row.reported) return false;
  }
  return true;
}

// Over every speed of every step count: each non-zero speed moves the locomotive, the
// codes stay in range and never fall as the speed rises, the top speed is the top step,
// and a speed sent back gives its code again.
constexpr bool MappingHolds() {
  for (const StepModeRow& mode : kStepModes) {
    const int steps = mode.steps;
    const int highest_code = MappingSteps(steps) + 1;  // 15, 29, 127
    int last = 1;
    for (int speed = 1; speed <= kHighestSpeed; ++speed) {
      const int code = SpeedCodeOf(speed, steps);
      if (code < 2 || code > highest_code || code < last) return false;
      if (SpeedCodeOf(ReportedSpeedOf(code, steps), steps) != code) return false;
      last = code;
    }
    if (SpeedCodeOf(kHighestSpeed, steps) != highest_code) return false;
  }
  return true;
}

static_assert(RowsHold());
static_assert(MappingHolds());
static_assert(StepsOfMode(1) == 128 && StepsOfMode(2) == 28 && StepsOfMode(8) == 14);
static_assert(!StepsOfMode(4) && !StepsOfMode(16));
static_assert(ModeOfSteps(14) == 8 && ModeOfSteps(128) == 1);
// The LokN files' 14 steps: the same values as the DCC-EX server's speed file mapping.
static_assert(SpeedCodeOf(50, 14) == dccex::SpeedValueOfProtocolSpeed(50));

}  // namespace dcc::withrottle
