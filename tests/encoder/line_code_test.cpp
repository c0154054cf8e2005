// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/line_code.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "encoder/fixed_lines.h"
#include "tests/encoder/encoder_test_support.h"

namespace dcc {
namespace {

using test::Bits;
using test::DccBits;
using test::PacketBitsOf;

TEST(LineCodeTest, ByteValuesCarryTheirBits) {
  struct Case {
    std::uint8_t byte;
    const char* bits;
  };
  // clang-format off
  const Case cases[] = {
      {0x55, "11111"}, {0x56, "0111"}, {0x59, "1011"}, {0x5C, "011"}, {0x65, "1101"},
      {0x66, "001"},   {0x71, "101"},  {0x78, "01"},   {0x95, "1110"}, {0x96, "010"},
      {0x99, "100"},   {0xC5, "110"},  {0xC6, "00"},   {0xE1, "10"},   {0xF0, "0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(DccBitsOf(c.byte), c.bits);
  }
}

TEST(LineCodeTest, NoOtherByteIsALineByte) {
  std::set<int> alphabet;
  for (const LineCodeByte& entry : LineCodeAlphabet) alphabet.insert(entry.byte);
  EXPECT_EQ(alphabet.size(), 15u);
  for (int byte = 0; byte < 256; ++byte) {
    if (alphabet.count(byte) == 0) {
      EXPECT_TRUE(DccBitsOf(static_cast<std::uint8_t>(byte)).empty()) << byte;
    }
  }
}

// Each fixed line carries its preamble, the packet of its message (error byte included)
// and its trailing "1" bits.
TEST(FixedLinesTest, CarryPreamblePacketAndTrailingBits) {
  struct Case {
    const char* name;
    const ByteString& line;
    const char* hex;
    int preamble;
    const char* message;  // the packet without its error byte
    int trailingOnes;     // after the packet end bit
  };
  // clang-format off
  const Case cases[] = {
      {"IdlePacketLine",       IdlePacketLine,       "55 55 56 55 C6 C6 C6 C6 C6 55 55",                               10, "FF 00",    1},
      {"ResetPacketLineShort", ResetPacketLineShort, "55 55 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 78",               10, "00 00",    0},
      {"ResetPacketLine",      ResetPacketLine,      "55 55 55 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 78",            15, "00 00",    0},
      {"PagePresetLine",       PagePresetLine,       "55 55 55 55 C6 55 78 C6 C6 C6 C6 99 55 66",                      20, "7D 01",    0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::Hex(c.line), c.hex);
    const std::string expected = std::string(c.preamble, '1') +
                                 PacketBitsOf(test::Bytes(c.message)) +
                                 std::string(c.trailingOnes, '1');
    EXPECT_EQ(DccBits(c.line), expected);
  }
}

TEST(FixedLinesTest, BitCountsAndWrittenOutBits) {
  EXPECT_EQ(DccBits(IdlePacketLine).size(), 39u);
  EXPECT_EQ(DccBits(ResetPacketLineShort).size(), 38u);
  EXPECT_EQ(DccBits(ResetPacketLine).size(), 43u);
  EXPECT_EQ(DccBits(PagePresetLine).size(), 48u);
  EXPECT_EQ(DccBits(IdlePacketLine), Bits("11111 11111 0111 11111 00 00 00 00 00 11111 11111"));
  EXPECT_EQ(DccBits(PagePresetLine),
            std::string(20, '1') + Bits("0 01111101 0 00000001 0 01111100 1"));
  EXPECT_EQ(ResetPacketLine, "\x55" + ResetPacketLineShort);
}

// Back to back, the further "1" of the first idle packet and the preamble of the second put
// eleven "1" bits between the first packet's end bit and the second packet's start bit.
TEST(FixedLinesTest, TwoIdlePacketsBackToBackHaveElevenOnesBetween) {
  const std::string bits = DccBits(IdlePacketLine + IdlePacketLine);
  const std::size_t firstEndBit = 10 + 28 - 1;  // preamble, then 28 packet bits
  const std::size_t secondStartBit = bits.find('0', firstEndBit + 1);
  ASSERT_NE(secondStartBit, std::string::npos);
  EXPECT_EQ(secondStartBit - firstEndBit - 1, 11u);
}

}  // namespace
}  // namespace dcc
