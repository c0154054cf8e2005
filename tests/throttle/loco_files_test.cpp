// SPDX-License-Identifier: GPL-3.0-or-later
// A locomotive's files read by the station's rules and written as its examples are.
#include "throttle/loco_files.h"

#include <gtest/gtest.h>

#include "command_files/station_error.h"

namespace dcc::throttle {
namespace {

TEST(LocoFilesTest, ReadsTheSpeedLineAsTheStationSendsIt) {
  struct Case {
    const char* line;
    int value;
    Direction direction;
  };
  // clang-format off
  const Case cases[] = {
    {"+05",     5,  Direction::Forward},
    {"-12",     12, Direction::Reverse},
    {"x07",     7,  Direction::Reverse},  // anything but "+" is reverse
    {"+5",      5,  Direction::Forward},  // the number ends at the line's end
    {"+20",     15, Direction::Forward},  // held to 0..15, as the station sends it
    {"+-3",     0,  Direction::Forward},
    {"+15 and", 15, Direction::Forward},  // nothing after character 3 is read
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const SpeedLine line = ReadSpeedLine(c.line);
    EXPECT_EQ(line.value, c.value);
    EXPECT_EQ(line.direction, c.direction);
  }
  EXPECT_THROW(ReadSpeedLine("+x5"), StationError);
  EXPECT_THROW(ReadSpeedLine(""), StationError);
}

TEST(LocoFilesTest, ReadsFunctionsFromTheFirstCharacterOfEachLine) {
  const FunctionStates functions = ReadFunctionLines(SplitLines("1\r\n0\r\n1abc\n\r2\r\n1"));
  const FunctionStates expected = {true, false, true, false, false, true, false, false, false};
  EXPECT_EQ(functions, expected);  // lines 7 to 9 are missing: off
}

TEST(LocoFilesTest, WritesTheStationsFormWithCrLf) {
  EXPECT_EQ(SpeedFileText(5, Direction::Forward), "+05\r\n");
  EXPECT_EQ(SpeedFileText(15, Direction::Reverse), "-15\r\n");
  FunctionStates functions{};
  functions[0] = functions[8] = true;
  EXPECT_EQ(FunctionFileText(functions), "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n");
}

}  // namespace
}  // namespace dcc::throttle
