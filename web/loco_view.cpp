// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/loco_view.h"

#include <algorithm>

#include <QJsonArray>

#include "extended/extended_limits.h"
#include "command_files/loco_status.h"

namespace dcc::web {
namespace {

// Column `column` (from 1) of the line, or a blank past its end.
char At(const ByteString& line, std::size_t column) {
  // Columns count from 1, so 0 is ruled out before the subtraction could wrap around.
  return column >= 1 && column <= line.size() ? line[column - 1] : ' ';
}

// A blank or any other character that is no digit counts as 0, so a damaged or short line still
// gives a number.
int Digit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

}  // namespace

std::optional<throttle::LocoState> StateOfStatusLine(int number, const ByteString& line) {
  if (line.empty()) return std::nullopt;
  throttle::LocoState state;
  state.number = number;
  state.has_files = true;
  // Any character but "+" means reverse, a blank past the end of a short line included.
  state.direction =
      At(line, kDirectionColumn) == '+' ? throttle::Direction::Forward : throttle::Direction::Reverse;
  // "05" gives 0 * 10 + 5 = 5; "28" gives 28, which the next line holds to the highest value.
  const int value = Digit(At(line, kSpeedColumn)) * 10 + Digit(At(line, kSpeedColumn + 1));
  state.speed_value = std::min(value, throttle::kHighestSpeedValue);  // held as the packets hold it
  // A function whose column lies past the end reads as a blank and is off.
  for (int k = 0; k < throttle::kFunctionCount; ++k)
    state.functions[static_cast<std::size_t>(k)] = At(line, FunctionColumn(k)) == '1';
  return state;
}

QJsonObject StateJson(const throttle::LocoState& state) {
  QJsonArray functions;
  for (bool on : state.functions) functions.append(on);
  return QJsonObject{{QStringLiteral("speed"), state.speed_value},
                     {QStringLiteral("forward"), state.direction == throttle::Direction::Forward},
                     {QStringLiteral("f"), functions}};
}

QJsonObject FileJson(const extended::LocoFile& file) {
  QJsonArray functions;
  // Bit n of the file's mask is Fn, so the array position is the function number.
  for (int n = 0; n <= extended::kHighestFunction; ++n) functions.append(((file.functions >> n) & 1u) != 0);
  return QJsonObject{{QStringLiteral("speed"), file.speedCode},
                     {QStringLiteral("forward"), file.forward},
                     {QStringLiteral("f"), functions}};
}

}  // namespace dcc::web
