// SPDX-License-Identifier: GPL-3.0-or-later
// What the page shows as "on the line" for an extended locomotive, read from packets as
// NMRA S-9.2 and S-9.2.1 lay them out (the bytes of each row written out by hand).
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "web/line_locos.h"

namespace dcc::web {
namespace {

using packets::AddressForm;
using packets::SpeedSteps;

// A whole packet from its data bytes: the error byte appended.
std::string Packet(std::initializer_list<int> data) {
  std::string bytes;
  // The error byte is the XOR of all data bytes: 0x03 and 0x62 give 0x61. A receiver that XORs the
  // whole packet then gets 0.
  std::uint8_t check = 0;
  for (int b : data) {
    bytes += static_cast<char>(b);
    check ^= static_cast<std::uint8_t>(b);
  }
  return bytes + static_cast<char>(check);
}

// Only the address form and the steps are set on top of a new file, because together with the
// number they decide which packets OnLine may use and how it reads them.
extended::LocoFile File(int number, AddressForm form, SpeedSteps steps) {
  extended::LocoFile file = extended::NewLocoFile(number);
  file.form = form;
  file.steps = steps;
  return file;
}

// A packet, the file it is read against, and the direction and speed code expected from the two.
struct SpeedCase {
  const char* name;
  std::string packet;
  extended::LocoFile file;
  bool forward;
  int speedCode;  // 0 stop, 1 emergency stop, 2 .. steps + 1
};

// In 01DCSSSS, D is the direction and C the lowest bit of a 28-step speed: the step is (S - 2) * 2
// + C + 1. So 0x62 (S 2, C 0) is step 1, code 2, and 0x7F (S 15, C 1) is step 28, code 29. With 14
// steps C is the light, and the same 0x7F is step 14, code 15. After 0x3F the top bit is the
// direction and the rest the code: 0xC0 is forward, 64. A long address drops the two top bits:
// 0xC4 0xD2 is 4 * 256 + 210 = 1234.
TEST(LineLocosTest, SpeedIsReadInTheStepsOfTheFile) {
  const auto shortThree = [](SpeedSteps steps) { return File(3, AddressForm::Short, steps); };
  // clang-format off
  const SpeedCase cases[] = {
    {"28 steps, step 1",           Packet({0x03, 0x62}),       shortThree(SpeedSteps::TwentyEight), true,  2},
    {"28 steps, step 2",           Packet({0x03, 0x72}),       shortThree(SpeedSteps::TwentyEight), true,  3},
    {"28 steps, step 28",          Packet({0x03, 0x7F}),       shortThree(SpeedSteps::TwentyEight), true,  29},
    {"28 steps, stop (C set)",     Packet({0x03, 0x70}),       shortThree(SpeedSteps::TwentyEight), true,  0},
    {"28 steps, emergency stop",   Packet({0x03, 0x41}),       shortThree(SpeedSteps::TwentyEight), false, 1},
    {"14 steps, step 14, light",   Packet({0x03, 0x7F}),       shortThree(SpeedSteps::Fourteen),    true,  15},
    {"128 steps, step 63",         Packet({0x03, 0x3F, 0xC0}), shortThree(SpeedSteps::OneTwentyEight), true, 64},
    {"128 steps, reverse, 126",    Packet({0x03, 0x3F, 0x7F}), shortThree(SpeedSteps::OneTwentyEight), false, 127},
    {"long 1234, 128 steps",       Packet({0xC4, 0xD2, 0x3F, 0xC0}), File(1234, AddressForm::Long, SpeedSteps::OneTwentyEight), true, 64},
    {"long 3, 28 steps, step 1",   Packet({0xC0, 0x03, 0x62}), File(3, AddressForm::Long, SpeedSteps::TwentyEight), true, 2},
  };
  // clang-format on
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row, so that no earlier packet can supply the answer.
    LineLocos line;
    EXPECT_TRUE(line.Take(DescribePacket(c.packet)));
    const std::optional<extended::LocoFile> on = line.OnLine(c.file);
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(on->forward, c.forward);
    EXPECT_EQ(on->speedCode, c.speedCode);
  }
}

// Each function group has its own packet, and OnLine must join them all. In 0x91 bit 4 is F0 and
// bit 0 is F1; in 0xB8 bit 3 is F8; in 0xA2 bit 1 is F10. After 0xDE bit 0 is F13, and after 0xDF
// bit 7 is F28.
TEST(LineLocosTest, FunctionsOfEveryGroupAndNothingOfAnotherAddress) {
  LineLocos line;
  line.Take(DescribePacket(Packet({0xC4, 0xD2, 0x3F, 0x80})));  // long 1234: forward, stop
  line.Take(DescribePacket(Packet({0xC4, 0xD2, 0x91})));        // F0 F1
  line.Take(DescribePacket(Packet({0xC4, 0xD2, 0xB8})));        // F8
  line.Take(DescribePacket(Packet({0xC4, 0xD2, 0xA2})));        // F10
  line.Take(DescribePacket(Packet({0xC4, 0xD2, 0xDE, 0x01})));  // F13
  line.Take(DescribePacket(Packet({0xC4, 0xD2, 0xDF, 0x80})));  // F28
  line.Take(DescribePacket(Packet({0x04, 0x3F, 0x85})));        // short 4: another decoder
  line.Take(DescribePacket(Packet({0xC4, 0xD3, 0xDE, 0xFF})));  // long 1235: another decoder
  const std::optional<extended::LocoFile> on = line.OnLine(File(1234, AddressForm::Long, SpeedSteps::OneTwentyEight));
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->speedCode, 0);
  // The whole mask is compared, so a bit from long 1235, whose packet sets F13 to F20, would show
  // up here.
  EXPECT_EQ(on->functions, (1u << 0) | (1u << 1) | (1u << 8) | (1u << 10) | (1u << 13) | (1u << 28));

  EXPECT_FALSE(line.Take(DescribePacket(Packet({0xC4, 0xD2, 0xDE, 0x01})))) << "the same again changes nothing";
  // A group packet states off as well as on: the zero byte clears F13, which counts as a change.
  EXPECT_TRUE(line.Take(DescribePacket(Packet({0xC4, 0xD2, 0xDE, 0x00}))));
  EXPECT_EQ(line.OnLine(File(1234, AddressForm::Long, SpeedSteps::OneTwentyEight))->functions & (1u << 13), 0u);
}

// OnLine stays empty until a speed packet has come that fits the file's address form and steps;
// functions alone are not enough.
TEST(LineLocosTest, NothingBeforeASpeedPacketOfTheFilesForm) {
  LineLocos line;
  EXPECT_FALSE(line.OnLine(File(3, AddressForm::Short, SpeedSteps::OneTwentyEight)));
  line.Take(DescribePacket(Packet({0x03, 0x90})));  // group one only
  EXPECT_FALSE(line.OnLine(File(3, AddressForm::Short, SpeedSteps::OneTwentyEight)));
  line.Take(DescribePacket(Packet({0x03, 0x62})));  // 01DCSSSS
  EXPECT_FALSE(line.OnLine(File(3, AddressForm::Short, SpeedSteps::OneTwentyEight)))
      << "the file says 128 steps, the line still carries the other form";
  EXPECT_FALSE(line.OnLine(File(3, AddressForm::Long, SpeedSteps::TwentyEight))) << "long 3 is another decoder";
  // The same packet that was no use to the 128-step file answers for the 28-step one, so it had
  // been kept and only the match was lacking.
  EXPECT_TRUE(line.OnLine(File(3, AddressForm::Short, SpeedSteps::TwentyEight)));
  EXPECT_FALSE(line.Take(DescribePacket(Packet({0x81, 0xF9})))) << "an accessory packet is no locomotive's";
}

}  // namespace
}  // namespace dcc::web
