// SPDX-License-Identifier: GPL-3.0-or-later
// A locomotive's files and the fixed-column status line made from them.
//
// Speed file "Lok<n>S.txt": line 1, characters 1 to 3: direction sign and two speed
// digits (+05, -12). Function file "Lok<n>F.txt": the first character of lines 1 to 9
// gives FL, F1, ..., F8 ("1" on). <n> is the number in decimal without leading zeros.
//
// The status line, columns from 1 (61 characters for numbers 1 to 99):
//   1-4 "Lok ", 5-6 the number right-aligned, 7-13 " Speed=", 14 direction sign,
//   15-16 speed digits, then " FL=" and FL in 21, " F1=" and F1 in 26, ... " F8=" and
//   F8 in 61.
// Example: Lok  7 Speed=+05 FL=1 F1=0 F2=1 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0
// The characters of the files stand in their columns unchanged, code 0 where a line is
// too short or missing; nothing checks them here.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/byte_string.h"
#include "command_files/text_lines.h"

namespace dcc {

// Columns of the status line that the packet composition reads.
inline constexpr std::size_t kNumberColumn = 5;      // and 6
inline constexpr std::size_t kDirectionColumn = 14;  // "+" forward
inline constexpr std::size_t kSpeedColumn = 15;      // and 16
inline constexpr std::size_t kHeadlightColumn = 21;  // FL
// Column of function k (1 to 8): each label " Fk=" takes 4 columns before its value.
constexpr std::size_t FunctionColumn(int k) {
  return kHeadlightColumn + 5 * static_cast<std::size_t>(k);
}
inline constexpr std::size_t kStatusLineLength = FunctionColumn(8);

std::string SpeedFileName(int number);
std::string FunctionFileName(int number);

// The most bytes a speed or function file may hold; a larger one is refused whole. The
// files hold 5 and 27 bytes; 198 of them are read by one poll over 99 locomotives, so
// this bounds what such a poll reads.
inline constexpr std::size_t kLocoFileLimit = 4096;
// The lines of each file that the status line takes; later lines are not looked at.
inline constexpr std::size_t kSpeedFileLines = 1;
inline constexpr std::size_t kFunctionFileLines = 9;

// The status line of locomotive `number` from line 1 of its speed file and the lines
// of its function file.
ByteString MakeStatusLine(int number, std::string_view speed_line, const TextLines& function_lines);

}  // namespace dcc
