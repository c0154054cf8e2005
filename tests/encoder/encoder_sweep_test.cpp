// SPDX-License-Identifier: GPL-3.0-or-later
// All 65536 two-byte messages, read back by the line-code alphabet.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "encoder/line_encoder.h"
#include "tests/encoder/encoder_test_support.h"

namespace dcc {
namespace {

using test::DccBits;
using test::Hex;
using test::PacketBitsOf;

struct Encoded {
  ByteString message;
  ByteString unrefined;
  ByteString refined;
};

Encoded Encode(int address, int instruction) {
  Encoded encoded;
  encoded.message = {static_cast<char>(address), static_cast<char>(instruction)};
  LineEncoder encoder;
  encoder.MessageBytes = encoded.message;
  encoder.BuildPacketBits();
  encoder.EncodeBits();
  encoded.unrefined = encoder.LineBytes;
  encoder.RefineLineBytes();
  encoded.refined = encoder.RefinedBytes;
  return encoded;
}

// Ones, then exactly the packet, then at most `maxTrailing` ones. Returns the preamble
// length, or -1 (with a failure naming the first differing bit) when the bits do not fit.
int CheckShape(const std::string& bits, const std::string& packet, std::size_t maxTrailing) {
  const std::size_t preamble = bits.find('0');
  if (preamble == std::string::npos || bits.compare(preamble, packet.size(), packet) != 0) {
    std::size_t first = 0;
    while (preamble != std::string::npos && first < packet.size() &&
           preamble + first < bits.size() && bits[preamble + first] == packet[first]) {
      ++first;
    }
    ADD_FAILURE() << "packet bits differ at packet bit " << first + 1 << ": " << bits;
    return -1;
  }
  const std::size_t rest = preamble + packet.size();
  if (bits.size() - rest > maxTrailing || bits.find('0', rest) != std::string::npos) {
    ADD_FAILURE() << "after the packet: " << bits.substr(rest);
    return -1;
  }
  return static_cast<int>(preamble);
}

TEST(EncoderSweepTest, EveryTwoByteMessageCarriesItsPacket) {
  for (int address = 0; address < 256; ++address) {
    for (int instruction = 0; instruction < 256; ++instruction) {
      const Encoded e = Encode(address, instruction);
      const std::string packet = PacketBitsOf(e.message);
      SCOPED_TRACE(Hex(e.message));
      // Before refinement: 10 to 16 bytes, ten preamble ones, the packet, 0 to 2 ones.
      ASSERT_GE(e.unrefined.size(), 10u);
      ASSERT_LE(e.unrefined.size(), 16u);
      ASSERT_EQ(CheckShape(DccBits(e.unrefined), packet, 2), 10) << Hex(e.unrefined);
      // After: no F0, the preamble bytes untouched, ten ones (eleven where the start-bit
      // byte F0 was rewritten), the packet, 0 to 4 ones.
      ASSERT_EQ(e.refined.find('\xF0'), std::string::npos) << Hex(e.refined);
      ASSERT_EQ(e.refined.substr(0, 2), "\x55\x55");
      const int preamble = CheckShape(DccBits(e.refined), packet, 4);
      if (preamble == 11) {
        ASSERT_EQ(static_cast<unsigned char>(e.unrefined[2]), 0xF0) << Hex(e.unrefined);
      } else {
        ASSERT_EQ(preamble, 10) << Hex(e.refined);
      }
    }
  }
}

// Over the locomotive address range 01 to 63 with the speed and function instructions, the
// refinement rewrites many lines but changes the DCC bits of these 119 alone, each by one
// more preamble bit.
TEST(EncoderSweepTest, RefinementChangesTheBitsOfExactly119Messages) {
  std::set<std::pair<int, int>> expected;
  auto add = [&expected](int address, int first, int last) {
    for (int instruction = first; instruction <= last; ++instruction)
      expected.insert({address, instruction});
  };
  add(0x07, 0x7D, 0x7D);
  add(0x1C, 0x7D, 0x7D);
  add(0x1C, 0x80, 0x81);
  add(0x1C, 0x84, 0x87);
  add(0x1C, 0x90, 0x9E);
  for (int address : {0x1E, 0x1F, 0x3E}) {
    add(address, 0x40, 0x40);
    add(address, 0x42, 0x43);
    add(address, 0x48, 0x4F);
    add(address, 0x60, 0x60);
    add(address, 0x62, 0x63);
    add(address, 0x68, 0x6F);
    add(address, 0x71, 0x71);
    add(address, 0x74, 0x7C);
  }
  ASSERT_EQ(expected.size(), 119u);

  std::set<std::pair<int, int>> changed;
  int rewritten = 0;
  int messages = 0;
  for (int address = 0x01; address <= 0x63; ++address) {
    for (int instruction = 0x40; instruction <= 0xBF; ++instruction) {
      if (instruction >= 0xA0 && instruction <= 0xAF) continue;
      ++messages;
      const Encoded e = Encode(address, instruction);
      if (e.refined != e.unrefined) ++rewritten;
      const std::string before = DccBits(e.unrefined);
      const std::string after = DccBits(e.refined);
      if (after != before) {
        changed.insert({address, instruction});
        EXPECT_EQ(after, "1" + before) << Hex(e.message);
      }
    }
  }
  EXPECT_EQ(messages, 11088);
  EXPECT_GT(rewritten, messages / 2);
  EXPECT_EQ(changed, expected);
}

}  // namespace
}  // namespace dcc
