// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder's fixed packet lines, read back by the monitor.
#include <gtest/gtest.h>

#include "encoder/fixed_lines.h"
#include "monitor/decoded_line.h"
#include "monitor/packet_meaning.h"
#include "tests/monitor/test_lines.h"

namespace dcc {
namespace {

// Decodes the encoder's constant lines with the monitor and checks bit count, preamble, bytes,
// kind and trailing ones against a table. The bit count of a row is preamble + 3 × (start bit + 8
// data bits) + end bit + trailing ones, so the idle line has 10 + 27 + 1 + 1 = 39. A second test
// joins two idle lines to check the seam.
TEST(FixedLinesDecodeTest, EachLineIsOneCleanPacket) {
  struct Case {
    const char* name;
    const ByteString& line;
    std::size_t bits;
    int preamble;
    const char* bytes;
    int trailingOnes;
    PacketKind kind;
  };
  // clang-format off
  const Case cases[] = {
      {"IdlePacketLine",       IdlePacketLine,       39, 10, "FF 00 FF", 1, PacketKind::Idle},
      {"ResetPacketLineShort", ResetPacketLineShort, 38, 10, "00 00 00", 0, PacketKind::Reset},
      {"ResetPacketLine",      ResetPacketLine,      43, 15, "00 00 00", 0, PacketKind::Reset},
      {"PagePresetLine",       PagePresetLine,       48, 20, "7D 01 7C", 0, PacketKind::Other},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedLine line = DecodeLine(c.line);
    EXPECT_EQ(line.bits.size(), c.bits);
    EXPECT_TRUE(line.faults.empty());
    // Fatal on purpose: the checks below index packets[0].
    ASSERT_EQ(line.packets.size(), 1u);
    EXPECT_EQ(line.packets[0].preamble, c.preamble);
    EXPECT_EQ(line.packets[0].bytes, test::Hex(c.bytes));
    EXPECT_TRUE(line.packets[0].valid);
    EXPECT_EQ(DescribePacket(line.packets[0].bytes).kind, c.kind);
    ASSERT_EQ(line.trailers.size(), 1u);
    EXPECT_EQ(line.trailers[0].ones, c.trailingOnes);
  }
}

TEST(FixedLinesDecodeTest, IdleLinesBackToBackHaveElevenOnesBetweenPackets) {
  const DecodedLine line = DecodeLine(IdlePacketLine + IdlePacketLine);
  ASSERT_EQ(line.packets.size(), 2u);
  // The first line's one trailing 1 joins the second line's ten preamble bits: 1 + 10 = 11.
  EXPECT_EQ(line.packets[1].preamble, 11);
  EXPECT_EQ(line.packets[1].span.firstBit - line.packets[0].span.lastBit - 1, 11u);
}

}  // namespace
}  // namespace dcc
