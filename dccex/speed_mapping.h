// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's speeds and the station's speed values.
//
// The protocol speaks in 128 speed steps: SPEED -1 is the emergency stop of one
// locomotive, 0 stop, 1 to 126 the steps. The speed file holds the 14-step value the
// station sends: 0 stop, 1 emergency stop, 2 to 15 the steps 1 to 14 (step + 1).
//   To the file:   -1 -> 1, 0 -> 0, s -> ceil(s * 14 / 126) + 1  (1..9 -> 2, 10..18 -> 3, ..., 118..126 -> 15)
//   Back (<l>):    SPEEDBYTE = 128 when forward, plus 0 stop, 1 emergency stop, or
//                  speed + 1 with speed = round(step * 126 / 14) = 9 * step
// So every non-zero protocol speed moves the locomotive, and a speed read back and sent
// again gives the same file value.
//
// An extended locomotive (--extended) has 14, 28 or 126 steps (128-step mode), and its
// file a speed code (0 stop, 1 emergency stop, step + 1). The same rule for n steps:
//   To the file:   -1 -> 1, 0 -> 0, s -> ceil(s * n / 126) + 1  (28 steps: 1..4 -> 2,
//                  5..9 -> 3, ..., 122..126 -> 29; 128 steps: s -> s + 1, as it is)
//   Back (<l>):    SPEEDBYTE = 128 when forward, plus 0, 1, or round(step * 126 / n) + 1,
//                  halves rounded down (28 steps: step 15 is 67.5 -> 67), so that a speed
//                  read back and sent again gives the same step here as well
//
// Pure functions; any thread.
#pragma once

#include "throttle/loco_command.h"

namespace dcc::dccex {

inline constexpr int kEmergencyStopSpeed = -1;
inline constexpr int kHighestSpeed = 126;  // of the 128-step range
inline constexpr int kSpeedSteps = 14;     // what the station's files and packets carry

constexpr bool IsProtocolSpeed(int speed) {
  return speed >= kEmergencyStopSpeed && speed <= kHighestSpeed;
}

// The speed file's value for protocol speed `speed` (IsProtocolSpeed).
constexpr int SpeedValueOfProtocolSpeed(int speed) {
  if (speed == kEmergencyStopSpeed) return throttle::kEmergencyStopValue;
  if (speed == 0) return throttle::kStopValue;
  const int step = (speed * kSpeedSteps + kHighestSpeed - 1) / kHighestSpeed;  // rounded up
  return throttle::SpeedValueOfStep(step);
}

// The 128-step speed of a speed value 2 to 15: its 14-step speed scaled and rounded.
constexpr int ProtocolSpeedOfStep(int step) {
  return (step * kHighestSpeed + kSpeedSteps / 2) / kSpeedSteps;
}

// SPEEDBYTE of the locomotive report for a speed value 0 to 15 and a direction.
constexpr int SpeedByte(int speed_value, throttle::Direction direction) {
  const int forward = direction == throttle::Direction::Forward ? 128 : 0;
  if (speed_value == throttle::kStopValue) return forward;
  if (speed_value == throttle::kEmergencyStopValue) return forward + 1;
  return forward + ProtocolSpeedOfStep(throttle::StepOfSpeedValue(speed_value)) + 1;
}

// The code in an extended locomotive's file for protocol speed `speed` (IsProtocolSpeed)
// with `steps` speed steps (14, 28 or 126).
constexpr int SpeedCodeOfProtocolSpeed(int speed, int steps) {
  if (speed == kEmergencyStopSpeed) return throttle::kEmergencyStopValue;
  if (speed == 0) return throttle::kStopValue;
  return (speed * steps + kHighestSpeed - 1) / kHighestSpeed + 1;  // rounded up
}

// SPEEDBYTE for an extended locomotive's speed code with `steps` speed steps.
constexpr int SpeedByteOfCode(int code, int steps, bool forward) {
  const int direction = forward ? 128 : 0;
  if (code <= throttle::kEmergencyStopValue) return direction + code;
  const int step = code - 1;
  return direction + (step * kHighestSpeed + (steps - 1) / 2) / steps + 1;  // halves down
}

// Rows a reader can check against the rule above.
static_assert(SpeedCodeOfProtocolSpeed(1, 28) == 2);
static_assert(SpeedCodeOfProtocolSpeed(4, 28) == 2);
static_assert(SpeedCodeOfProtocolSpeed(5, 28) == 3);
static_assert(SpeedCodeOfProtocolSpeed(126, 28) == 29);
static_assert(SpeedCodeOfProtocolSpeed(63, 126) == 64);
static_assert(SpeedCodeOfProtocolSpeed(-1, 28) == 1);
static_assert(SpeedByteOfCode(3, 28, true) == 128 + 9 + 1);    // step 2: round(252 / 28) = 9
static_assert(SpeedByteOfCode(16, 28, true) == 128 + 67 + 1);   // step 15: 67.5 -> 67
static_assert(SpeedCodeOfProtocolSpeed(67, 28) == 16);           // and back to step 15
static_assert(SpeedByteOfCode(29, 28, false) == 127);
static_assert(SpeedByteOfCode(64, 126, true) == 128 + 64);     // 128 steps: as it is
static_assert(SpeedByteOfCode(15, 14, true) == SpeedByte(15, throttle::Direction::Forward));
static_assert(SpeedValueOfProtocolSpeed(-1) == 1);
static_assert(SpeedValueOfProtocolSpeed(0) == 0);
static_assert(SpeedValueOfProtocolSpeed(1) == 2);
static_assert(SpeedValueOfProtocolSpeed(9) == 2);
static_assert(SpeedValueOfProtocolSpeed(10) == 3);
static_assert(SpeedValueOfProtocolSpeed(126) == 15);
static_assert(SpeedByte(2, throttle::Direction::Forward) == 128 + 10);
static_assert(SpeedByte(15, throttle::Direction::Reverse) == 127);

}  // namespace dcc::dccex
