// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/loco_status.h"

#include <array>

namespace dcc {
namespace {

constexpr std::string_view kSpeedLabel = " Speed=";
// clang-format off
constexpr std::array<std::string_view, kFunctionFileLines> kFunctionLabels = {
  " FL=", " F1=", " F2=", " F3=", " F4=", " F5=", " F6=", " F7=", " F8=",
};
// clang-format on

// "Lok  7" or "Lok 12" is six columns, so the speed label ends just before the sign.
static_assert(6 + kSpeedLabel.size() + 1 == kDirectionColumn);
// The sign and two speed digits take columns 14 to 16, so the four characters of " FL=" fill 17 to
// 20 and its value lands in 21.
static_assert(kDirectionColumn + 3 + kFunctionLabels[0].size() == kHeadlightColumn);

}  // namespace

std::string SpeedFileName(int number) { return "Lok" + std::to_string(number) + "S.txt"; }
std::string FunctionFileName(int number) { return "Lok" + std::to_string(number) + "F.txt"; }

ByteString MakeStatusLine(int number, std::string_view speed_line,
                          const TextLines& function_lines) {
  ByteString line;
  line.reserve(kStatusLineLength + 1);
  // Keeps the number right-aligned for 1 to 99; 100 would take a seventh column and shift every
  // later field.
  line.append(number >= 10 ? "Lok " : "Lok  ").append(std::to_string(number));
  line.append(kSpeedLabel);
  // A short line still adds three characters: "+5" gives "+", "5" and code 0, so the labels after
  // it keep their columns.
  for (std::size_t position = 1; position <= 3; ++position) line += CharAt(speed_line, position);
  for (std::size_t k = 0; k < kFunctionLabels.size(); ++k) {
    line.append(kFunctionLabels[k]);
    line += CharAt(LineAt(function_lines, k + 1), 1);
  }
  return line;
}

}  // namespace dcc
