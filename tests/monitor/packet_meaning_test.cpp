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
      {"00 7F 7F", PacketKind::Other,            "other"},  // broadcast address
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

}  // namespace
}  // namespace dcc
