// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "encoder/encode_message.h"
#include "encoder/line_encoder.h"
#include "tests/encoder/encoder_test_support.h"

namespace dcc {
namespace {

using test::Bits;
using test::Bytes;

// Checks how message bytes become the text of packet bits, the stage that runs before any line
// bytes are made. A test sets MessageBytes, calls BuildPacketBits and reads PacketBits, or expects
// an EncodeError when the message is too short. Expected texts are written with blanks, which Bits
// removes before the comparison.
TEST(ByteToBitTextTest, MostSignificantBitFirst) {
  struct Case {
    std::uint8_t value;
    const char* text;
  };
  // 0x03, 0x80 and 0x01 expose a reversed bit order; 0x00, 0xFF and 0xA5 read the same both ways.
  const Case cases[] = {
      {0x00, "00000000"}, {0xFF, "11111111"}, {0x03, "00000011"},
      {0xA5, "10100101"}, {0x80, "10000000"}, {0x01, "00000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(LineEncoder::ByteToBitText(c.value), c.text);
  }
}

// The error byte is the exclusive-or of the bytes sent: 03 ^ 3F ^ 80 = BC. If the fourth byte 55
// were included, it would be E9.
TEST(BuildPacketBitsTest, LayoutWithErrorByte) {
  struct Case {
    const char* message;
    const char* bits;  // blanks for reading
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"FF 00",       "0 11111111 0 00000000 0 11111111 1",            "idle"},
      {"00 00",       "000000000000000000000000000 1",                 "reset: 27 zeros and the end bit"},
      {"03 7F",       "0 00000011 0 01111111 0 01111100 1",            "two bytes, error byte 7C"},
      {"03 3F 80",    "0 00000011 0 00111111 0 10000000 0 10111100 1", "three bytes, error byte BC"},
      {"03 3F 80 55", "0 00000011 0 00111111 0 10000000 0 10111100 1", "four bytes: the first three"},
      {"03 3F 80 55 AA 01", "0 00000011 0 00111111 0 10000000 0 10111100 1", "six bytes: the first three"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LineEncoder encoder;
    encoder.MessageBytes = Bytes(c.message);
    encoder.BuildPacketBits();
    EXPECT_EQ(encoder.PacketBits, Bits(c.bits));
  }
}

// The longer message goes first, 37 bits before 28, so bits that were appended or left over would
// show.
TEST(BuildPacketBitsTest, ReplacesThePreviousText) {
  LineEncoder encoder;
  encoder.MessageBytes = Bytes("03 3F 80");
  encoder.BuildPacketBits();
  encoder.MessageBytes = Bytes("FF 00");
  encoder.BuildPacketBits();
  EXPECT_EQ(encoder.PacketBits, Bits("0 11111111 0 00000000 0 11111111 1"));
}

TEST(BuildPacketBitsTest, RefusesFewerThanTwoBytes) {
  for (const char* message : {"", "03"}) {
    SCOPED_TRACE(message);
    LineEncoder encoder;
    encoder.MessageBytes = Bytes(message);
    try {
      encoder.BuildPacketBits();
      ADD_FAILURE() << "no error";
    } catch (const EncodeError& error) {
      EXPECT_EQ(error.kind(), EncodeError::Kind::TooShort);
      // Matches only the phrase common to both cases, since the rest of the text varies with the
      // message.
      EXPECT_NE(std::string(error.what()).find("at least two bytes"), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace dcc
