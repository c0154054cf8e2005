// SPDX-License-Identifier: GPL-3.0-or-later
// The service-mode packets' bytes against the direct-mode layouts, and their line bytes
// read back by the line monitor: one valid packet each, the long preamble, the line time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/hex_text.h"
#include "monitor/decoded_line.h"
#include "programming/service_packets.h"

namespace dcc::programming {
namespace {

// One packet as built, without its error byte, beside the text expected for it.
struct PacketCase {
  const char* name;
  ByteString data;
  const char* hex;  // the layouts written out by hand: 0111CCAA AAAAAAAA DDDDDDDD
};

// The CV goes out as its number less one: CV 1024 becomes 0x3FF, whose top two bits turn 0x74 into
// 0x77 and whose low byte is FF. For bit operations the last byte is 111CDBBB, with C set for a
// write, D the bit's value and BBB its position: verifying bit 5 as 1 gives 11101101, ED.
std::vector<PacketCase> Cases() {
  return {
      {"reset", ResetData(), "00 00"},
      {"idle", IdleData(), "FF 00"},
      {"verify CV 1 = 3", VerifyByteData(1, 3), "74 00 03"},
      {"verify CV 1024 = 255", VerifyByteData(1024, 255), "77 FF FF"},
      {"write CV 29 = 6", WriteByteData(29, 6), "7C 1C 06"},
      {"write CV 257 = 0", WriteByteData(257, 0), "7D 00 00"},
      {"write CV 1024 = 0xA5", WriteByteData(1024, 0xA5), "7F FF A5"},
      {"verify bit 5 of CV 29 = 1", VerifyBitData(29, 5, true), "78 1C ED"},
      {"verify bit 0 of CV 8 = 0", VerifyBitData(8, 0, false), "78 07 E0"},
      {"write bit 7 of CV 513 = 1", WriteBitData(513, 7, true), "7A 00 FF"},
      {"write bit 2 of CV 3 = 0", WriteBitData(3, 2, false), "78 02 F2"},
  };
}

TEST(ServicePackets, BytesFollowTheDirectModeLayouts) {
  for (const PacketCase& c : Cases()) {
    EXPECT_EQ(SpacedHex(c.data), c.hex) << c.name;
  }
}

TEST(ServicePackets, LineCarriesEachPacketWithALongPreamble) {
  for (const PacketCase& c : Cases()) {
    const std::optional<ServiceLine> line = FrameServicePacket(c.data);
    ASSERT_TRUE(line) << c.name;
    // Decoding the framed line with the monitor checks the framing independently of the code that
    // built it.
    const DecodedLine decoded = DecodeLine(line->line);
    ASSERT_EQ(decoded.packets.size(), 1u) << c.name;
    EXPECT_EQ(decoded.stats.bitErrors, 0u) << c.name;
    const Packet& packet = decoded.packets.front();
    EXPECT_TRUE(packet.valid) << c.name;
    std::uint8_t error = 0;
    // The error byte is the XOR of the data bytes: 74 00 03 gives 77, so the packet read back must
    // be 74 00 03 77.
    for (char byte : c.data) error ^= static_cast<std::uint8_t>(byte);
    EXPECT_EQ(packet.bytes, c.data + static_cast<char>(error)) << c.name;
    EXPECT_GE(packet.preamble, 20) << c.name;
    // 10 line bits per frame at 19200 baud.
    EXPECT_EQ(line->duration.count(),
              static_cast<std::int64_t>(std::llround(line->line.size() * 10 / 19200.0 * 1e9)))
        << c.name;
  }
}

TEST(ServicePackets, RangesAreCheckedWithTheValueNamed) {
  struct RangeCase {
    std::optional<std::string> got;
    std::optional<std::string> want;
  };
  // An empty optional means the value is accepted. Each range is tried at both ends and just
  // outside them, except the bit range, which is tried only at its top.
  const RangeCase cases[] = {
      {CheckCv(1), std::nullopt},
      {CheckCv(1024), std::nullopt},
      {CheckCv(0), "CV 0 is outside 1..1024"},
      {CheckCv(1025), "CV 1025 is outside 1..1024"},
      {CheckValue(0), std::nullopt},
      {CheckValue(255), std::nullopt},
      {CheckValue(-1), "value -1 is outside 0..255"},
      {CheckValue(256), "value 256 is outside 0..255"},
      {CheckBit(7), std::nullopt},
      {CheckBit(8), "bit 8 is outside 0..7"},
  };
  // Comparing whole optionals catches a message for a valid value as well as a missing or
  // differently worded one.
  for (const RangeCase& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace dcc::programming
