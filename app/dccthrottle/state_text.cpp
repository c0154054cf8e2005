// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccthrottle/state_text.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "throttle/extended_command.h"

namespace dcc::dccthrottle {
namespace {

// clang-format off
constexpr std::array<std::string_view, throttle::kFunctionCount> kFunctionNames = {
  "FL", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8",
};
// clang-format on

std::string SpeedText(const throttle::LocoState& state) {
  // Holds the speed file's form with sign and two digits: reverse with value 5 gives "(-05)", five
  // characters and the closing zero.
  char field[8] = {};
  std::snprintf(field, sizeof field, "(%c%02d)",
                state.direction == throttle::Direction::Forward ? '+' : '-', state.speed_value);
  // The two stop values are no speed steps, so they are handled before StepOfSpeedValue is asked.
  if (state.speed_value == throttle::kStopValue) return std::string("stop ") + field;
  if (state.speed_value == throttle::kEmergencyStopValue) {
    return std::string("emergency stop ") + field;
  }
  // Value 5 reads "step 4 (+05)": steps lie one below the file's value.
  return "step " + std::to_string(throttle::StepOfSpeedValue(state.speed_value)) + " " + field;
}

}  // namespace

std::string StateText(const throttle::LocoState& state) {
  std::string text = "Lok " + std::to_string(state.number) + ": ";
  text += state.direction == throttle::Direction::Forward ? "forward, " : "reverse, ";
  text += SpeedText(state);
  for (std::size_t index = 0; index < kFunctionNames.size(); ++index) {
    // Name and state are paired by index alone, so kFunctionNames must keep the order of
    // state.functions.
    text.append(", ").append(kFunctionNames[index]).append(state.functions[index] ? " on" : " off");
  }
  return text;
}

std::string ExtendedStateText(const extended::LocoFile& file) {
  // The sign and the code without padding, such as "+64"; kept apart because it goes into the
  // brackets further on.
  std::string line = file.forward ? "+" : "-";
  line += std::to_string(file.speedCode);
  std::string text = "Dcc " + std::to_string(file.number) + ": ";
  text += file.forward ? "forward, " : "reverse, ";
  if (file.speedCode == throttle::kStopValue) {
    text += "stop";
  } else if (file.speedCode == throttle::kEmergencyStopValue) {
    text += "emergency stop";
  } else {
    // Codes 0 and 1 are the stops, so step 1 is code 2 and code 64 reads as step 63.
    text += "step " + std::to_string(file.speedCode - 1);
  }
  text += " (" + line + "), " + std::to_string(static_cast<int>(file.steps)) + " steps, ";
  text += file.form == packets::AddressForm::Short ? "short address, " : "long address, ";
  std::string on;
  for (int f = 0; f < throttle::kExtendedFunctionCount; ++f) {
    // Bit f stands for function f: with bits 0 and 28 set, the text becomes "F0, F28".
    if ((file.functions >> f) & 1u) on += (on.empty() ? "F" : ", F") + std::to_string(f);
  }
  return text + (on.empty() ? "all functions off" : "functions on: " + on);
}

}  // namespace dcc::dccthrottle
