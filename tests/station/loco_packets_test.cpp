// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/loco_packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "encoder/encode_message.h"
#include "command_files/loco_status.h"
#include "command_files/station_error.h"

namespace dcc {
namespace {

using namespace std::string_literals;

// Function file lines from a string of first characters, "101000000" = FL on, F2 on.
TextLines Functions(std::string_view firsts) {
  // One line per character, and none for characters that are missing. "1" therefore gives a single
  // line, which is how the cases below build a function file with fewer than nine lines.
  TextLines lines;
  for (char c : firsts) lines.emplace_back(1, c);
  return lines;
}

// Each field has a fixed width whatever its input. The number is right-aligned in two columns, so
// 7 gives "Lok  7". The speed takes three characters: "+15xy" is cut to "+15" and "+5" is filled
// up with a code 0. Functions without a line also become code 0, so the literal needs the s
// suffix, or it would end at the first of them.
TEST(StatusLineTest, BuildsTheFixedColumns) {
  struct Case {
    int number;
    std::string speed_line;
    std::string functions;
    std::string expected;
  };
  // clang-format off
  const Case cases[] = {
    {7,  "+05",   "101000000", "Lok  7 Speed=+05 FL=1 F1=0 F2=1 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0"},
    {12, "-12",   "000000000", "Lok 12 Speed=-12 FL=0 F1=0 F2=0 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0"},
    {99, "+15xy", "111111111", "Lok 99 Speed=+15 FL=1 F1=1 F2=1 F3=1 F4=1 F5=1 F6=1 F7=1 F8=1"},
    {5,  "+5",    "1",         "Lok  5 Speed=+5\0 FL=1 F1=\0 F2=\0 F3=\0 F4=\0 F5=\0 F6=\0 F7=\0 F8=\0"s},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const ByteString line = MakeStatusLine(c.number, c.speed_line, Functions(c.functions));
    EXPECT_EQ(line, c.expected);
    // Readers find the fields by column, so a short speed or a short function list must not
    // shorten the line.
    EXPECT_EQ(line.size(), kStatusLineLength);
  }
}

// The first character is copied as it stands, not judged: "yes" gives y, and it is left to
// ComposeLocoMessages to count only "1" as on. An empty line (F3) and a missing one (F5 to F8)
// look the same afterwards, both code 0.
TEST(StatusLineTest, FunctionsComeFromTheFirstCharacterOfEachLine) {
  const ByteString line = MakeStatusLine(3, "+01", {"1 on", "0", "yes", "", "1"});
  EXPECT_EQ(line, "Lok  3 Speed=+01 FL=1 F1=0 F2=y F3=\0 F4=1 F5=\0 F6=\0 F7=\0 F8=\0"s);
}

// Unlike the number in the status line, the one in a file name is not padded: 7 gives "Lok7S.txt",
// with neither a blank nor a zero. It may also have three digits.
TEST(StatusLineTest, FileNamesCarryTheNumberWithoutLeadingZeros) {
  EXPECT_EQ(SpeedFileName(7), "Lok7S.txt");
  EXPECT_EQ(FunctionFileName(7), "Lok7F.txt");
  EXPECT_EQ(SpeedFileName(12), "Lok12S.txt");
  EXPECT_EQ(FunctionFileName(100), "Lok100F.txt");
}

// The four expected bytes stand in the order address, speed, group one, group two.
struct ComposeCase {
  int number;
  std::string speed_line;
  std::string functions;
  LocoMessages expected;
  const char* what;
};

// The input goes through MakeStatusLine first, so a case also fails when the writer and the reader
// of the status line disagree about a column. The int{} conversions make a failing byte print as a
// hex number instead of a character.
void ExpectComposed(const ComposeCase& c) {
  SCOPED_TRACE(c.what);
  const LocoMessages m =
      ComposeLocoMessages(MakeStatusLine(c.number, c.speed_line, Functions(c.functions)));
  EXPECT_EQ(m.address, c.expected.address);
  EXPECT_EQ(m.speed, c.expected.speed) << std::hex << int{m.speed};
  EXPECT_EQ(m.group_one, c.expected.group_one) << std::hex << int{m.group_one};
  EXPECT_EQ(m.group_two, c.expected.group_two) << std::hex << int{m.group_two};
}

// Lok 7 at +05 with FL and F2 shows the bits. Speed is 0x40, plus 0x20 for forward, 0x10 for FL
// and 5 for the speed: 0x75. Group one is 0x80, plus 0x10 for FL and 0x02 for F2: 0x92. F1 to F4
// are the bits 1, 2, 4 and 8 of group one, and F5 to F8 the same bits of group two, which starts
// from 0xB0. FL is thus sent twice, in the speed byte and in group one.
TEST(LocoPacketsTest, ComposesAddressAndInstructionBytes) {
  // clang-format off
  const ComposeCase cases[] = {
    {7,  "+05", "101000000", {0x07, 0x75, 0x92, 0xB0}, "lok 7, +05, FL and F2"},
    {12, "-12", "000000000", {0x0C, 0x4C, 0x80, 0xB0}, "lok 12, -12, all off"},
    {99, "+15", "111111111", {0x63, 0x7F, 0x9F, 0xBF}, "lok 99, all on"},
    {1,  "+00", "000000000", {0x01, 0x60, 0x80, 0xB0}, "stop forward"},
    {1,  "-00", "000000000", {0x01, 0x40, 0x80, 0xB0}, "stop reverse"},
    {1,  "+01", "100000000", {0x01, 0x71, 0x90, 0xB0}, "emergency stop, FL on"},
    {1,  "-01", "000000000", {0x01, 0x41, 0x80, 0xB0}, "emergency stop reverse"},
    {2,  "+5",  "010101010", {0x02, 0x65, 0x85, 0xB5}, "two-character speed line; F1 F3 F5 F7"},
    {3,  "+07", "001010101", {0x03, 0x67, 0x8A, 0xBA}, "F2 F4 F6 F8"},
    {4,  "+07", "1",         {0x04, 0x77, 0x90, 0xB0}, "short function file: the rest off"},
    {5,  "+07", "2xX 11111", {0x05, 0x67, 0x88, 0xBF}, "only \"1\" is on"},
  };
  // clang-format on
  for (const ComposeCase& c : cases) ExpectComposed(c);
}

// "Stop all" holds a locomotive's speed at the emergency stop: only the four speed bits
// change, direction, headlight and functions stay as the status says.
TEST(LocoPacketsTest, AHeldStatusLineSendsTheEmergencyStop) {
  struct Case {
    const char* speed;
    const char* functions;
    std::uint8_t instruction;  // the speed packet's
    const char* what;
  };
  // clang-format off
  const Case cases[] = {
    {"+11", "100000000", 0x71, "forward, FL on"},
    {"-05", "000000000", 0x41, "reverse"},
    {"+01", "000000000", 0x61, "at the emergency stop already"},
    {"+00", "111111111", 0x71, "stopped, everything on"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteString line = MakeStatusLine(9, c.speed, Functions(c.functions));
    // For "+11" with FL on, the speed byte goes from 0x7B to 0x71: the low four bits become 1, the
    // upper four stay. A locomotive at "+00" also gets the 1, so 0x70 becomes 0x71.
    const ByteString held = HeldStatusLine(line);
    const LocoMessages before = ComposeLocoMessages(line);
    const LocoMessages after = ComposeLocoMessages(held);
    EXPECT_EQ(after.address, 9);
    EXPECT_EQ(after.speed, c.instruction);
    EXPECT_EQ(after.group_one, before.group_one);
    EXPECT_EQ(after.group_two, before.group_two);
    // Holding a line of full length keeps its length. Only a line that ends before the speed
    // columns grows, and then just far enough to contain them.
    EXPECT_EQ(held.size(), std::max(line.size(), kSpeedColumn + 1));
  }
  // A line too short for its speed columns is padded as a reader sees it (code 0).
  EXPECT_EQ(ComposeLocoMessages(HeldStatusLine("Lok  7")).speed, 0x41);
}

// Forward sets 0x20 in the speed byte, so 3 gives 0x63 forward and 0x43 reverse. The code 0 case
// is written as two adjacent literals because "\003" in one piece would be read as a single octal
// escape.
TEST(LocoPacketsTest, OnlyPlusMeansForward) {
  // clang-format off
  const ComposeCase cases[] = {
    {6, "+03",         "000000000", {0x06, 0x63, 0x80, 0xB0}, "\"+\" forward"},
    {6, "-03",         "000000000", {0x06, 0x43, 0x80, 0xB0}, "\"-\" reverse"},
    {6, " 03",         "000000000", {0x06, 0x43, 0x80, 0xB0}, "blank reverse"},
    {6, "\0" "03"s,    "000000000", {0x06, 0x43, 0x80, 0xB0}, "code 0 reverse"},
    {6, "R03",         "000000000", {0x06, 0x43, 0x80, 0xB0}, "any other reverse"},
  };
  // clang-format on
  for (const ComposeCase& c : cases) ExpectComposed(c);
}

// The four speed bits must not spill into the headlight, direction and instruction
// bits: +16 with the headlight on would otherwise give 0x80, a group-one instruction
// that switches every light off.
TEST(LocoPacketsTest, ClampsTheSpeedToFourBits) {
  // clang-format off
  const ComposeCase cases[] = {
    {8, "+15", "000000000", {0x08, 0x6F, 0x80, 0xB0}, "+15 is the top step"},
    {8, "+16", "000000000", {0x08, 0x6F, 0x80, 0xB0}, "+16 held to 15, not 0x70"},
    {8, "+16", "100000000", {0x08, 0x7F, 0x90, 0xB0}, "+16 with FL held to 15, not 0x80"},
    {8, "+99", "000000000", {0x08, 0x6F, 0x80, 0xB0}, "+99 held to 15"},
    {8, "-99", "000000000", {0x08, 0x4F, 0x80, 0xB0}, "-99 held to 15 reverse"},
    {8, "+-5", "000000000", {0x08, 0x60, 0x80, 0xB0}, "-5 held to 0, not borrowing"},
    {8, "--9", "100000000", {0x08, 0x50, 0x90, 0xB0}, "-9 held to 0 reverse with FL"},
    {8, "+$F", "000000000", {0x08, 0x6F, 0x80, 0xB0}, "hex 15"},
  };
  // clang-format on
  for (const ComposeCase& c : cases) ExpectComposed(c);
}

// The message quotes just the field that failed: the two characters after the sign, or the two
// number columns. An empty speed line leaves code 0 in its columns, so its quotes are empty. The
// "xy" line is written out by hand because MakeStatusLine takes the number as an int.
TEST(LocoPacketsTest, UnconvertibleFieldFailsWithItsText) {
  struct Case {
    std::string status_line;
    std::string message;
  };
  // clang-format off
  const Case cases[] = {
    {MakeStatusLine(7, "+x5", Functions("000000000")), "'x5' ist kein gültiger Integerwert"},
    {MakeStatusLine(7, "+5 ", Functions("000000000")), "'5 ' ist kein gültiger Integerwert"},
    {MakeStatusLine(7, "", Functions("000000000")),    "'' ist kein gültiger Integerwert"},
    {"Lok xy Speed=+05 FL=0 F1=0 F2=0 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0", "'xy' ist kein gültiger Integerwert"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      ComposeLocoPackets(c.status_line);
      // Reached only when nothing was thrown. Without it a field that was wrongly accepted would
      // let the case pass unnoticed.
      ADD_FAILURE() << "composed";
    } catch (const StationError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Each message is two bytes, the address and then one instruction. EncodeMessage stands on both
// sides of the comparison, so this fixes which instruction ends up in which member and says
// nothing about the encoding itself.
TEST(LocoPacketsTest, PacketsAreTheEncodedMessagesInOrder) {
  const LocoPackets p = ComposeLocoPackets(MakeStatusLine(7, "+05", Functions("101000000")));
  EXPECT_EQ(p.speed, EncodeMessage("\x07\x75"));
  EXPECT_EQ(p.group_one, EncodeMessage("\x07\x92"));
  EXPECT_EQ(p.group_two, EncodeMessage("\x07\xB0"));
}

}  // namespace
}  // namespace dcc
