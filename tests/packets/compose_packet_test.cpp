// SPDX-License-Identifier: GPL-3.0-or-later
// Extended packets: the bytes from NMRA S-9.2 and S-9.2.1 worked out by hand, one row per
// instruction kind in both address forms, each put on the line (two-byte packets by the
// line code and the stretched encoder, longer ones by the stretched encoder) and read
// back by the line monitor, which names it from the bit layouts alone (short addresses
// in the 01DCSSSS form read as 14 steps, as the station sends them); then the refusals
// with their messages.
#include "packets/compose_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "encoder/encode_message.h"
#include "encoder/encode_stretched.h"
#include "monitor/decoded_line.h"
#include "monitor/packet_meaning.h"
#include "tests/monitor/test_lines.h"

namespace dcc::packets {
namespace {

using test::Hex;

// Takes numbers out of range too: the refusal rows pass 0 and 128 and expect Compose to object.
constexpr LocoAddress Short(int n) { return {n, AddressForm::Short}; }
// The form is part of the address and does not follow from the number: long 3 goes out as C0 03,
// short 3 as 03. The first byte is C0 plus the high bits, so 1234 (0x04D2) becomes C4 D2.
constexpr LocoAddress Long(int n) { return {n, AddressForm::Long}; }
// Function n is bit n of the state, whichever group is sent. F0, F1 and F4 together are 0x13,
// which group one rearranges to 99: F0 moves to bit 4, and F1 to F4 take bits 0 to 3.
constexpr std::uint32_t F(int n) { return 1u << n; }

constexpr SpeedSteps k14 = SpeedSteps::Fourteen;
constexpr SpeedSteps k28 = SpeedSteps::TwentyEight;
constexpr SpeedSteps k128 = SpeedSteps::OneTwentyEight;
constexpr bool kFwd = true;
constexpr bool kRev = false;

// Appends the XOR of all data bytes, so that the XOR over the finished packet is zero. For 03 7F
// the error byte is 7C. Composed packets come without it, while DescribePacket and the decoded
// line work with it.
ByteString WithErrorByte(const ByteString& data) {
  char error = 0;
  for (const char c : data) error = static_cast<char>(error ^ c);
  return data + error;
}

// The line carries exactly the packet: one packet, its bytes and error byte, no fault.
void ExpectReadBack(const ByteString& line, const ByteString& data, int minPreamble) {
  const DecodedLine decoded = DecodeLine(line);
  EXPECT_TRUE(decoded.faults.empty());
  // Guards the packets[0] below. In a helper a failed ASSERT leaves only the helper, so the
  // calling test goes on with its next check.
  ASSERT_EQ(decoded.packets.size(), 1u);
  EXPECT_EQ(decoded.packets[0].bytes, WithErrorByte(data));
  EXPECT_TRUE(decoded.packets[0].valid);
  // A lower bound only, so a longer run before the packet is accepted.
  EXPECT_GE(decoded.packets[0].preamble, minPreamble);
}

// One request with its expected bytes and reading. Speed requests carry a code, not a step: 0 is
// stop, 1 is emergency stop, and step n is code n + 1, so step 14 is given as 15.
struct Case {
  const char* what;
  PacketRequest request;
  // Hex without the error byte, which the test adds where it is needed.
  const char* bytes;
  const char* meaning;  // as the line monitor names it
};

// clang-format off
const Case kCases[] = {
  {"14 steps, short 3, forward, step 14, light on",  SpeedRequest{Short(3), k14, kFwd, 15, true},   "03 7F",
   "loco 3 speed: forward, step 14, light on"},
  {"14 steps, long 1234, reverse, step 4",           SpeedRequest{Long(1234), k14, kRev, 5, false}, "C4 D2 45",
   "loco 1234 (long) speed: reverse, step 7 (28 steps) or step 4, light off (14 steps)"},
  {"28 steps, short 3, forward, step 1",             SpeedRequest{Short(3), k28, kFwd, 2},          "03 62",
   "loco 3 speed: forward, step 1, light off"},
  {"28 steps, short 3, forward, step 2",             SpeedRequest{Short(3), k28, kFwd, 3},          "03 72",
   "loco 3 speed: forward, step 1, light on"},
  {"28 steps, short 3, forward, step 28",            SpeedRequest{Short(3), k28, kFwd, 29},         "03 7F",
   "loco 3 speed: forward, step 14, light on"},
  {"28 steps, short 3, forward, stop",               SpeedRequest{Short(3), k28, kFwd, 0},          "03 60",
   "loco 3 speed: forward, stop, light off"},
  {"28 steps, short 3, reverse, emergency stop",     SpeedRequest{Short(3), k28, kRev, 1},          "03 41",
   "loco 3 speed: reverse, emergency stop, light off"},
  {"28 steps, long 1234, reverse, step 13",          SpeedRequest{Long(1234), k28, kRev, 14},       "C4 D2 48",
   "loco 1234 (long) speed: reverse, step 13 (28 steps) or step 7, light off (14 steps)"},
  {"128 steps, short 3, forward, step 63",           SpeedRequest{Short(3), k128, kFwd, 64},        "03 3F C0",
   "loco 3 speed 128: forward, step 63"},
  {"128 steps, short 127, reverse, stop",            SpeedRequest{Short(127), k128, kRev, 0},       "7F 3F 00",
   "loco 127 speed 128: reverse, stop"},
  {"128 steps, long 10239, reverse, emergency stop", SpeedRequest{Long(10239), k128, kRev, 1},      "E7 FF 3F 01",
   "loco 10239 (long) speed 128: reverse, emergency stop"},
  {"128 steps, long 1, forward, step 126",           SpeedRequest{Long(1), k128, kFwd, 127},        "C0 01 3F FF",
   "loco 1 (long) speed 128: forward, step 126"},
  {"128 steps, long 3, forward, step 63",            SpeedRequest{Long(3), k128, kFwd, 64},         "C0 03 3F C0",
   "loco 3 (long) speed 128: forward, step 63"},
  {"F0-F4, short 3: F0, F1, F4",                     FunctionRequest{Short(3), FunctionGroup::F0ToF4, F(0) | F(1) | F(4)}, "03 99",
   "loco 3 group one: FL on, F1 on, F2 off, F3 off, F4 on"},
  {"F0-F4, long 1234: F2 (F5 ignored)",              FunctionRequest{Long(1234), FunctionGroup::F0ToF4, F(2) | F(5)},      "C4 D2 82",
   "loco 1234 (long) group one: FL off, F1 off, F2 on, F3 off, F4 off"},
  {"F5-F8, short 3: F5, F8",                         FunctionRequest{Short(3), FunctionGroup::F5ToF8, F(5) | F(8)},        "03 B9",
   "loco 3 group two: F5 on, F6 off, F7 off, F8 on"},
  {"F5-F8, long 1234: all",                          FunctionRequest{Long(1234), FunctionGroup::F5ToF8, kAllFunctions},    "C4 D2 BF",
   "loco 1234 (long) group two: F5 on, F6 on, F7 on, F8 on"},
  {"F9-F12, short 3: F9, F11",                       FunctionRequest{Short(3), FunctionGroup::F9ToF12, F(9) | F(11)},      "03 A5",
   "loco 3 group two: F9 on, F10 off, F11 on, F12 off"},
  {"F9-F12, long 1234: F12",                         FunctionRequest{Long(1234), FunctionGroup::F9ToF12, F(12)},           "C4 D2 A8",
   "loco 1234 (long) group two: F9 off, F10 off, F11 off, F12 on"},
  {"F13-F20, short 3: F13, F15, F17, F19",           FunctionRequest{Short(3), FunctionGroup::F13ToF20, F(13) | F(15) | F(17) | F(19)}, "03 DE 55",
   "loco 3 F13-F20: F13 on, F14 off, F15 on, F16 off, F17 on, F18 off, F19 on, F20 off"},
  {"F13-F20, long 1234: F20",                        FunctionRequest{Long(1234), FunctionGroup::F13ToF20, F(20) | F(21)},  "C4 D2 DE 80",
   "loco 1234 (long) F13-F20: F13 off, F14 off, F15 off, F16 off, F17 off, F18 off, F19 off, F20 on"},
  {"F21-F28, short 3: F21",                          FunctionRequest{Short(3), FunctionGroup::F21ToF28, F(21) | F(20)},    "03 DF 01",
   "loco 3 F21-F28: F21 on, F22 off, F23 off, F24 off, F25 off, F26 off, F27 off, F28 off"},
  {"F21-F28, long 10239: F28",                       FunctionRequest{Long(10239), FunctionGroup::F21ToF28, F(28)},         "E7 FF DF 80",
   "loco 10239 (long) F21-F28: F21 off, F22 off, F23 off, F24 off, F25 off, F26 off, F27 off, F28 on"},
  {"CV 3 = 10 on the main, short 3",                 CvWriteRequest{Short(3), 3, 10},      "03 EC 02 0A",
   "loco 3 write CV 3 = 10"},
  {"CV 29 = 38 on the main, long 1234",              CvWriteRequest{Long(1234), 29, 38},   "C4 D2 EC 1C 26",
   "loco 1234 (long) write CV 29 = 38"},
  {"CV 1024 = 0 on the main, short 127",             CvWriteRequest{Short(127), 1024, 0},  "7F EF FF 00",
   "loco 127 write CV 1024 = 0"},
  {"turnout 1, output 1 on",                         BasicAccessoryRequest{1, 1, true},    "81 F9",
   "accessory 1 (decoder 1, pair 0): output 1 on"},
  {"turnout 1, output 1 off",                        BasicAccessoryRequest{1, 1, false},   "81 F1",
   "accessory 1 (decoder 1, pair 0): output 1 off"},
  {"turnout 5, output 0 on: decoder 2, pair 0",      BasicAccessoryRequest{5, 0, true},    "82 F8",
   "accessory 5 (decoder 2, pair 0): output 0 on"},
  {"turnout 259, output 0 off: decoder 65, pair 2",  BasicAccessoryRequest{259, 0, false}, "81 E4",
   "accessory 259 (decoder 65, pair 2): output 0 off"},
  {"turnout 2040, output 0 on: decoder 510, pair 3", BasicAccessoryRequest{2040, 0, true}, "BE 8E",
   "accessory 2040 (decoder 510, pair 3): output 0 on"},
  {"signal 1, aspect 0: address 4",                  ExtendedAccessoryRequest{1, 0},       "81 71 00",
   "signal 1 (address 4): aspect 0"},
  {"signal 2, aspect 5: address 5",                  ExtendedAccessoryRequest{2, 5},       "81 73 05",
   "signal 2 (address 5): aspect 5"},
  {"signal 2043, aspect 31: address 2046",           ExtendedAccessoryRequest{2043, 31},   "BF 05 1F",
   "signal 2043 (address 2046): aspect 31"},
};
// clang-format on

TEST(ComposePacketTest, BytesFromTheStandardReadBackFromTheLine) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ComposedPacket packet = Compose(c.request);
    // The bytes are read only after this check; a refused row ends the test with its message.
    ASSERT_TRUE(packet.ok()) << packet.error();
    const ByteString data = packet.bytes();
    // Turnout 259 shows the accessory layout: 258 / 4 gives decoder 65 with pair 2 left over. The
    // low six bits of 65 make 81, the upper three go inverted into the second byte, and with the
    // pair shifted up by one and the output off that byte is E4.
    EXPECT_EQ(data, Hex(c.bytes));
    // The reading comes from the bytes alone and may differ from the request. 03 72 is composed as
    // step 2 of 28 but read as step 1 with the light on, because the bit that is the light in 14
    // steps is the lowest step bit in 28.
    EXPECT_EQ(MeaningText(DescribePacket(WithErrorByte(data))), c.meaning);

    // The encoder gets the data without an error byte, yet the line must read back with one:
    // adding it is the encoder's part.
    const StretchedLine stretched = EncodeStretched(data, kStretchedPreambleDefault);
    ASSERT_TRUE(stretched.ok()) << stretched.error().message;
    ExpectReadBack(stretched.line(), data, kStretchedPreambleDefault);
    // EncodeMessage is tried with two-byte packets only, and its line has to show a preamble of at
    // least 10 rather than the stretched default.
    if (data.size() == 2) ExpectReadBack(EncodeMessage(data), data, 10);
  }
}

// The 14-step packets are those the station composes from its status lines today.
TEST(ComposePacketTest, FourteenStepsAsTheStationSendsThem) {
  // Covers all sixteen codes, stop and emergency stop included, with the light off and on.
  for (int code = 0; code <= 15; ++code) {
    for (const bool light : {false, true}) {
      const ComposedPacket p = ComposeSpeed({Short(7), k14, kFwd, code, light});
      ASSERT_TRUE(p.ok());
      // 0x60 is the speed instruction with the forward bit set, the light adds 0x10, and the code
      // fills the low four bits unchanged. Code 5 with the light on gives 75.
      EXPECT_EQ(p.bytes(), (ByteString{0x07, static_cast<char>(0x60 | (light ? 0x10 : 0) | code)}));
    }
  }
}

// Every 28-step code: the five bits SSSS C counted as a number are the step + 3, and the
// steps fill the values 4..31 once each.
TEST(ComposePacketTest, TwentyEightStepsCountUpThroughSsssAndC) {
  // Starts at 2 because codes 0 and 1 are stop and emergency stop, which are not steps and do not
  // follow the count.
  for (int code = 2; code <= 29; ++code) {
    SCOPED_TRACE(code);
    const ComposedPacket p = ComposeSpeed({Short(3), k28, kRev, code});
    ASSERT_TRUE(p.ok());
    // Byte 1 is the instruction because a short address takes one byte. The cast keeps the value
    // within 0 to 255 whether or not char is signed.
    const int instruction = static_cast<std::uint8_t>(p.bytes()[1]);
    EXPECT_EQ(instruction & 0xE0, 0x40);  // 01, reverse
    // C sits above SSSS in the byte but counts as the lowest bit, so it is moved to the end before
    // comparing. Code 14 (step 13) is sent as 48: SSSS is 8 and C is 0, which makes 16, or 14 + 2.
    // Code 29 is sent as 5F and makes 31.
    EXPECT_EQ(((instruction & 0x0F) << 1) | ((instruction >> 4) & 1), code + 2);
  }
}

// The line monitor, which reads the standard's layouts on its own, gives back every
// speed code of 28 (long address: its 28-step reading) and 128 steps and every value of
// the one-byte function groups.
TEST(ComposePacketTest, MonitorReadsBackEverySpeedCodeAndFunctionByte) {
  for (const bool forward : {false, true}) {
    for (int code = 0; code <= MaxSpeedCode(k28); ++code) {
      SCOPED_TRACE(code);
      // The address has to be long here: for a short one the monitor gives only the 14-step
      // reading, and the text searched for below would not appear.
      const ComposedPacket p = ComposeSpeed({Long(1234), k28, forward, code});
      ASSERT_TRUE(p.ok());
      // Names the code as the monitor does; steps begin at code 2, so code 14 is "step 13".
      const std::string reading = code == 0 ? "stop" : code == 1 ? "emergency stop" : "step " + std::to_string(code - 1);
      const std::string text = MeaningText(DescribePacket(WithErrorByte(p.bytes())));
      // Searches instead of comparing whole texts, since the 14-step reading follows in the same
      // line. The direction and "(28 steps)" are part of the search, so that a match on the other
      // reading cannot pass.
      EXPECT_NE(text.find(std::string(forward ? "forward, " : "reverse, ") + reading + " (28 steps)"),
                std::string::npos) << text;
    }
    // The same number in both forms, so that longAddress alone has to tell them apart.
    for (const LocoAddress loco : {Short(3), Long(3)}) {
      for (int code = 0; code <= MaxSpeedCode(k128); ++code) {
        const ComposedPacket p = ComposeSpeed({loco, k128, forward, code});
        ASSERT_TRUE(p.ok());
        const PacketMeaning m = DescribePacket(WithErrorByte(p.bytes()));
        EXPECT_EQ(m.kind, PacketKind::Speed128);
        EXPECT_EQ(m.longAddress, loco.form == AddressForm::Long);
        EXPECT_EQ(m.address, 3);
        EXPECT_EQ(m.forward, forward);
        // In 128 steps the code fills the low seven bits of the last byte unchanged and the
        // direction is the top bit: code 64 forward is C0. The monitor must hand the code back
        // without that bit.
        EXPECT_EQ(m.speedBits, code);
      }
    }
  }
  // Each group goes with its lowest function, which is also how far the state has to be shifted.
  for (const auto& [group, first] : {std::pair{FunctionGroup::F13ToF20, 13}, std::pair{FunctionGroup::F21ToF28, 21}}) {
    for (std::uint32_t value = 0; value < 256; ++value) {
      // Puts the eight bits where the group's functions lie in the state. The value 0x55 shifted
      // by 13 sets F13, F15, F17 and F19, and the packet's byte is 55 again. For the upper group
      // even 255 ends at F28, so no function above the allowed range is set.
      const ComposedPacket p = ComposeFunctions({Long(10239), group, value << first});
      ASSERT_TRUE(p.ok());
      const PacketMeaning m = DescribePacket(WithErrorByte(p.bytes()));
      EXPECT_EQ(m.kind, PacketKind::FunctionGroupByte);
      EXPECT_EQ(m.address, 10239);
      EXPECT_EQ(m.firstFunction, first);
      // The monitor counts from the group's first function, so bit 0 is F13 or F21 and the value
      // comes back unshifted.
      EXPECT_EQ(m.functions, value);
    }
  }
}

TEST(ComposePacketTest, RefusesWhatTheStandardDoesNotAllow) {
  // Each row has one value out of range, so the message expected does not depend on the order of
  // the checks. Limits are tried at the first value beyond them: turnout 2041 would be decoder
  // 2040 / 4 + 1 = 511, and signal 2044 would be address 2044 + 3 = 2047, both broadcast. The
  // casts make a step mode and a function group that have no name.
  struct Refusal {
    PacketRequest request;
    const char* message;
  };
  // clang-format off
  const Refusal refusals[] = {
    {SpeedRequest{Short(0), k14, kFwd, 0},        "a short address is 1 to 127, not 0"},
    {SpeedRequest{Short(128), k28, kFwd, 0},      "a short address is 1 to 127, not 128"},
    {FunctionRequest{Long(0), FunctionGroup::F0ToF4, 0},       "a long address is 1 to 10239, not 0"},
    {CvWriteRequest{Long(10240), 1, 0},           "a long address is 1 to 10239, not 10240"},
    {SpeedRequest{Short(3), k14, kFwd, 16},       "a speed code in 14 steps is 0 to 15, not 16"},
    {SpeedRequest{Short(3), k28, kFwd, 30},       "a speed code in 28 steps is 0 to 29, not 30"},
    {SpeedRequest{Long(3), k128, kRev, 128},      "a speed code in 128 steps is 0 to 127, not 128"},
    {SpeedRequest{Short(3), k128, kRev, -1},      "a speed code in 128 steps is 0 to 127, not -1"},
    {SpeedRequest{Short(3), k28, kFwd, 2, true},  "the headlight travels in the speed packet in 14 steps only; in 28 steps it is F0 of function group one"},
    {SpeedRequest{Short(3), k128, kFwd, 2, true}, "the headlight travels in the speed packet in 14 steps only; in 128 steps it is F0 of function group one"},
    {SpeedRequest{Short(3), static_cast<SpeedSteps>(27), kFwd, 2}, "speed steps are 14, 28 or 128"},
    {FunctionRequest{Short(3), FunctionGroup::F21ToF28, F(29)},   "functions are F0 to F28; a state with F29 or above set is refused"},
    {FunctionRequest{Short(3), static_cast<FunctionGroup>(5), 0}, "a function group is F0-F4, F5-F8, F9-F12, F13-F20 or F21-F28"},
    {CvWriteRequest{Short(3), 0, 0},              "a CV is 1 to 1024, not 0"},
    {CvWriteRequest{Short(3), 1025, 0},           "a CV is 1 to 1024, not 1025"},
    {CvWriteRequest{Short(3), 1, 256},            "a CV value is 0 to 255, not 256"},
    {CvWriteRequest{Short(3), 1, -1},             "a CV value is 0 to 255, not -1"},
    {BasicAccessoryRequest{0, 0, true},           "a turnout user address is 1 to 2040 (2041 to 2044 would reach the broadcast decoder 511), not 0"},
    {BasicAccessoryRequest{2041, 0, true},        "a turnout user address is 1 to 2040 (2041 to 2044 would reach the broadcast decoder 511), not 2041"},
    {BasicAccessoryRequest{2044, 1, false},       "a turnout user address is 1 to 2040 (2041 to 2044 would reach the broadcast decoder 511), not 2044"},
    {BasicAccessoryRequest{1, 2, true},           "a turnout output is 0 or 1, not 2"},
    {ExtendedAccessoryRequest{0, 0},              "a signal user address is 1 to 2043 (2044 would reach the broadcast address 2047), not 0"},
    {ExtendedAccessoryRequest{2044, 0},           "a signal user address is 1 to 2043 (2044 would reach the broadcast address 2047), not 2044"},
    {ExtendedAccessoryRequest{1, 32},             "a signal aspect is 0 to 31, not 32"},
    {ExtendedAccessoryRequest{1, -1},             "a signal aspect is 0 to 31, not -1"},
  };
  // clang-format on
  for (const Refusal& r : refusals) {
    // The message names the row, as the table has no other label for it.
    SCOPED_TRACE(r.message);
    const ComposedPacket p = Compose(r.request);
    // An accepted request has no message to compare, so the test stops at the first one.
    ASSERT_FALSE(p.ok());
    // The whole message is compared, including the offending value at its end where there is one,
    // so a change of wording has to be made in this table too.
    EXPECT_EQ(p.error(), r.message);
  }
}

}  // namespace
}  // namespace dcc::packets
