// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/packet_meaning.h"

#include <gtest/gtest.h>

#include "tests/monitor/test_lines.h"

namespace dcc {
namespace {

TEST(PacketMeaningTest, NamesWhatTheStationSends) {
  struct Case {
    const char* bytes;
    PacketKind kind;
    const char* text;
  };
  // clang-format off
  const Case cases[] = {
      {"FF 00 FF", PacketKind::Idle,             "idle"},
      {"00 00 00", PacketKind::Reset,            "reset"},
      {"03 7F 7C", PacketKind::SpeedDirection,   "loco 3 speed: forward, step 14, light on"},
      {"07 75 72", PacketKind::SpeedDirection,   "loco 7 speed: forward, step 4, light on"},
      {"0C 4C 40", PacketKind::SpeedDirection,   "loco 12 speed: reverse, step 11, light off"},
      {"07 60 67", PacketKind::SpeedDirection,   "loco 7 speed: forward, stop, light off"},
      {"07 41 46", PacketKind::SpeedDirection,   "loco 7 speed: reverse, emergency stop, light off"},
      {"7F 50 2F", PacketKind::SpeedDirection,   "loco 127 speed: reverse, stop, light on"},
      {"07 92 95", PacketKind::FunctionGroupOne, "loco 7 group one: FL on, F1 off, F2 on, F3 off, F4 off"},
      {"0C 80 8C", PacketKind::FunctionGroupOne, "loco 12 group one: FL off, F1 off, F2 off, F3 off, F4 off"},
      {"63 BF DC", PacketKind::FunctionGroupTwo, "loco 99 group two: F5 on, F6 on, F7 on, F8 on"},
      {"03 A5 A6", PacketKind::FunctionGroupTwo, "loco 3 group two: F9 on, F10 off, F11 on, F12 off"},
      {"00 41 41", PacketKind::BroadcastStop,    "broadcast: emergency stop"},  // what "stop all" sends
      {"00 61 61", PacketKind::BroadcastStop,    "broadcast: emergency stop"},  // D and C do not count
      {"00 51 51", PacketKind::BroadcastStop,    "broadcast: emergency stop"},
      {"00 40 40", PacketKind::BroadcastStop,    "broadcast: stop"},
      {"00 70 70", PacketKind::BroadcastStop,    "broadcast: stop"},
      {"00 7F 7F", PacketKind::Other,            "other"},  // broadcast address, a moving speed
      {"00 42 42", PacketKind::Other,            "other"},  // broadcast address, step 1
      {"00 81 81", PacketKind::Other,            "other"},  // broadcast address, no speed instruction
      {"00 41 00 41", PacketKind::Other,         "other"},  // four bytes
      {"80 00 80", PacketKind::Other,            "other"},  // not a 7-bit address
      {"03 3F 3C", PacketKind::Other,            "other"},  // advanced operations
      {"03 E0 E3", PacketKind::Other,            "other"},  // configuration variable access
      {"FF 00 FE", PacketKind::Other,            "other"},  // not the idle bytes
      {"03 7F 00 7C", PacketKind::Other,         "other"},  // four bytes
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const PacketMeaning m = DescribePacket(test::Hex(c.bytes));
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(MeaningText(m), c.text);
  }
}

// The extended packets from the standard's bit layouts; the error byte is appended.
TEST(PacketMeaningTest, NamesExtendedPackets) {
  // A long address takes two bytes: the low six bits of the first are the upper part. C4 D2 gives
  // 4 * 256 + 210 = 1234, and E7 FF gives 39 * 256 + 255 = 10239, the highest one.
  struct Case {
    // Data bytes without the error byte. In 81 E4 the low six bits of 81 are 1 and the upper bits
    // 110 of E4 invert to 001, so the decoder is 64 + 1 = 65; the last three bits 100 are pair 2,
    // output 0. The accessory number is (65 - 1) * 4 + 2 + 1 = 259.
    const char* data;
    PacketKind kind;
    // A long-address speed byte fits both step modes, so the text gives both readings: 62 has SSSS
    // = 2 and C = 0, which is 4 - 3 = step 1 of 28, or step 1 of 14 with the light off. A signal
    // number is its address minus 3, so address 1 has no signal number and is named by the address
    // itself.
    const char* text;
  };
  using K = PacketKind;
  // clang-format off
  const Case cases[] = {
      // 01DCSSSS to a long address: 28 steps (SSSS C = step + 3) and 14 steps.
      {"C4 D2 62",       K::SpeedDirection,    "loco 1234 (long) speed: forward, step 1 (28 steps) or step 1, light off (14 steps)"},
      {"C4 D2 72",       K::SpeedDirection,    "loco 1234 (long) speed: forward, step 2 (28 steps) or step 1, light on (14 steps)"},
      {"C4 D2 7F",       K::SpeedDirection,    "loco 1234 (long) speed: forward, step 28 (28 steps) or step 14, light on (14 steps)"},
      {"C0 03 50",       K::SpeedDirection,    "loco 3 (long) speed: reverse, stop (28 steps) or stop, light on (14 steps)"},
      {"E7 FF 41",       K::SpeedDirection,    "loco 10239 (long) speed: reverse, emergency stop (28 steps) or emergency stop, light off (14 steps)"},
      {"C0 00 71",       K::SpeedDirection,    "loco 0 (long) speed: forward, emergency stop (28 steps) or emergency stop, light on (14 steps)"},
      // 128 steps.
      {"03 3F C0",       K::Speed128,          "loco 3 speed 128: forward, step 63"},
      {"7F 3F 00",       K::Speed128,          "loco 127 speed 128: reverse, stop"},
      {"E7 FF 3F 01",    K::Speed128,          "loco 10239 (long) speed 128: reverse, emergency stop"},
      {"C0 01 3F FF",    K::Speed128,          "loco 1 (long) speed 128: forward, step 126"},
      // Function groups.
      {"C4 D2 99",       K::FunctionGroupOne,  "loco 1234 (long) group one: FL on, F1 on, F2 off, F3 off, F4 on"},
      {"C4 D2 A8",       K::FunctionGroupTwo,  "loco 1234 (long) group two: F9 off, F10 off, F11 off, F12 on"},
      {"C4 D2 B1",       K::FunctionGroupTwo,  "loco 1234 (long) group two: F5 on, F6 off, F7 off, F8 off"},
      {"03 DE 55",       K::FunctionGroupByte, "loco 3 F13-F20: F13 on, F14 off, F15 on, F16 off, F17 on, F18 off, F19 on, F20 off"},
      {"E7 FF DF 80",    K::FunctionGroupByte, "loco 10239 (long) F21-F28: F21 off, F22 off, F23 off, F24 off, F25 off, F26 off, F27 off, F28 on"},
      // Configuration write on the main: 1110 11VV VVVVVVVV DDDDDDDD, V = CV - 1.
      {"03 EC 02 0A",    K::CvWrite,           "loco 3 write CV 3 = 10"},
      {"C4 D2 EF FF FF", K::CvWrite,           "loco 1234 (long) write CV 1024 = 255"},
      {"7F EC 00 00",    K::CvWrite,           "loco 127 write CV 1 = 0"},
      // Basic accessories: 10AAAAAA 1AAACDDD, upper address bits inverted.
      {"81 F9",          K::BasicAccessory,    "accessory 1 (decoder 1, pair 0): output 1 on"},
      {"81 F1",          K::BasicAccessory,    "accessory 1 (decoder 1, pair 0): output 1 off"},
      {"81 E4",          K::BasicAccessory,    "accessory 259 (decoder 65, pair 2): output 0 off"},
      {"BE 8E",          K::BasicAccessory,    "accessory 2040 (decoder 510, pair 3): output 0 on"},
      {"80 F3",          K::BasicAccessory,    "accessory decoder 0, pair 1: output 1 off"},
      {"BF 8D",          K::BasicAccessory,    "accessory broadcast, pair 2: output 1 on"},
      // Extended accessories: 10AAAAAA 0AAA0AA1 000XXXXX.
      {"81 71 00",       K::ExtendedAccessory, "signal 1 (address 4): aspect 0"},
      {"81 73 05",       K::ExtendedAccessory, "signal 2 (address 5): aspect 5"},
      {"BF 05 1F",       K::ExtendedAccessory, "signal 2043 (address 2046): aspect 31"},
      {"BF 07 05",       K::ExtendedAccessory, "signal broadcast: aspect 5"},
      {"80 73 02",       K::ExtendedAccessory, "signal address 1: aspect 2"},
      // Near misses.
      {"81 71 20",       K::Other,             "other"},  // aspect byte not 000XXXXX
      {"81 79 00",       K::Other,             "other"},  // 0AAA1AA1
      {"81 70 00",       K::Other,             "other"},  // 0AAA0AA0
      {"81 F9 00",       K::Other,             "other"},  // basic accessory with a third byte
      {"C4 D2",          K::Other,             "other"},  // long address without instruction
      {"C4 D2 3F",       K::Other,             "other"},  // 128 steps without the speed byte
      {"C4 D2 7F 00",    K::Other,             "other"},  // two instructions
      {"E8 00 3F C0",    K::Other,             "other"},  // reserved first byte
      {"03 E4 02 0A",    K::Other,             "other"},  // verify byte, not write
      {"03 EC 02",       K::Other,             "other"},  // write without the data byte
      {"03 DD 05",       K::Other,             "other"},  // binary state control
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the same checks below.
    SCOPED_TRACE(c.data);
    std::string bytes = test::Hex(c.data);
    char error = 0;
    // The XOR is done in int and cut back to a byte each round, so the sign of a char does not
    // matter. For 81 F9 it gives 78.
    for (const char b : bytes) error = static_cast<char>(error ^ b);
    // Must come after the loop, which runs over the same string. Even the near misses get a
    // fitting error byte: C4 D2 becomes C4 D2 16.
    bytes += error;
    const PacketMeaning m = DescribePacket(bytes);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(MeaningText(m), c.text);
  }
}

}  // namespace
}  // namespace dcc
