// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/loco_files.h"

#include <algorithm>
#include <cstdio>

#include "command_files/number_conversion.h"

namespace dcc::throttle {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Positions count from 1: in "+05" the sign is at 1 and the digits at 2 and 3.
constexpr std::size_t kSignPosition = 1;
constexpr std::size_t kValuePosition = 2;  // and 3

}  // namespace

SpeedLine ReadSpeedLine(std::string_view line) {
  // The station reads the two characters up to the first code 0, so "+5" is 5.
  const char field[] = {CharAt(line, kValuePosition), CharAt(line, kValuePosition + 1)};
  const int value = ConvertNumber(std::string_view(field, sizeof field));
  // Clamping follows the conversion, so "+99" reads as 15, while a field that is no number has
  // already thrown.
  return {std::clamp(value, kStopValue, kHighestSpeedValue),
          CharAt(line, kSignPosition) == '+' ? Direction::Forward : Direction::Reverse};
}

FunctionStates ReadFunctionLines(const TextLines& lines) {
  FunctionStates functions{};
  for (std::size_t k = 0; k < functions.size(); ++k) {
    functions[k] = CharAt(LineAt(lines, k + 1), 1) == '1';
  }
  return functions;
}

ByteString SpeedFileText(int value, Direction direction) {
  char digits[3] = {};
  // The clamp keeps the number to two digits, which with the terminator fill the three bytes: 5
  // gives "05", 20 gives "15".
  std::snprintf(digits, sizeof digits, "%02d", std::clamp(value, kStopValue, kHighestSpeedValue));
  ByteString text(1, direction == Direction::Forward ? '+' : '-');
  return text.append(digits).append(kLineEnd);
}

ByteString FunctionFileText(const FunctionStates& functions) {
  ByteString text;
  for (const bool on : functions) text.append(on ? "1" : "0").append(kLineEnd);
  return text;
}

}  // namespace dcc::throttle
