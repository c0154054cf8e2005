// SPDX-License-Identifier: GPL-3.0-or-later
// Packet line shapes and the joining of a stream with longer preambles, checked against
// the line monitor: what a decoder reads off the joined stream.
#include "station/stream_preambles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/encode_message.h"
#include "encoder/fixed_lines.h"
#include "monitor/decoded_line.h"

namespace dcc {
namespace {

ByteString Bytes(std::initializer_list<int> values) {
  ByteString out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Diagnostic lines of messages that do not encode are kept out of the test's output.
ByteString Encoded(std::uint8_t address, std::uint8_t instruction) {
  std::ostringstream diagnostics;
  return EncodeMessage(Bytes({address, instruction}), diagnostics);
}

// --- ShapeOfPacketLine ---

TEST(PacketLineShapeTest, FixedLinesAndBrokenLines) {
  struct Case {
    const char* name;
    ByteString line;
    PacketLineShape shape;
  };
  const ByteString idle = IdlePacketLine;
  // clang-format off
  const Case cases[] = {
      {"idle",                   IdlePacketLine,                 {true,  10, 1}},
      {"reset, short preamble",  ResetPacketLineShort,           {true,  10, 0}},
      {"reset",                  ResetPacketLine,                {true,  15, 0}},
      {"page preset",            PagePresetLine,                 {true,  20, 0}},
      {"idle, five ones more",   idle + "\x55",                  {true,  10, 6}},
      {"empty",                  {},                             {false, 0,  0}},
      {"ones only",              Bytes({0x55, 0x55}),            {false, 0,  0}},
      {"no line byte",           Bytes({0x55, 0x55, 0xFF}),      {false, 0,  0}},
      {"cut inside a byte",      idle.substr(0, 5),              {false, 0,  0}},
      {"a zero after the end",   idle + "\x78",                  {false, 0,  0}},
      {"two packets",            idle + idle,                    {false, 0,  0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketLineShape shape = ShapeOfPacketLine(c.line);
    EXPECT_EQ(shape.packet, c.shape.packet);
    EXPECT_EQ(shape.preamble, c.shape.preamble);
    EXPECT_EQ(shape.trailingOnes, c.shape.trailingOnes);
  }
}

// For every two-byte message the encoder takes, the shape read off its line agrees with
// what the monitor reads: the preamble of the packet and the "1" bits after its end bit.
TEST(PacketLineShapeTest, AgreesWithTheMonitorOnEveryEncodedMessage) {
  int lines = 0;
  for (int address = 0; address < 256; ++address) {
    for (int instruction = 0; instruction < 256; ++instruction) {
      ByteString line;
      try {
        line = Encoded(static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(instruction));
      } catch (const EncodeError&) {
        continue;
      }
      ++lines;
      const PacketLineShape shape = ShapeOfPacketLine(line);
      const DecodedLine decoded = DecodeLine(line);
      ASSERT_TRUE(shape.packet) << address << " " << instruction;
      ASSERT_EQ(decoded.packets.size(), 1u) << address << " " << instruction;
      ASSERT_EQ(shape.preamble, decoded.packets[0].preamble) << address << " " << instruction;
      ASSERT_EQ(decoded.trailers.size(), 1u) << address << " " << instruction;
      ASSERT_EQ(shape.trailingOnes, decoded.trailers[0].ones) << address << " " << instruction;
      ASSERT_GE(shape.preamble, 10);
      ASSERT_LE(shape.preamble, 11);
      ASSERT_LE(shape.trailingOnes, 4);
    }
  }
  EXPECT_GT(lines, 60000);
}

// --- JoinPacketLines ---

// The bytes 0x55 put in front of each line, read off the joined stream.
std::vector<int> Prefixes(const ByteString& stream, const std::vector<ByteString>& lines) {
  std::vector<int> prefixes;
  std::size_t pos = 0;
  for (const ByteString& line : lines) {
    int extra = 0;
    while (stream.compare(pos, line.size(), line) != 0 && pos < stream.size() &&
           stream[pos] == '\x55') {
      ++extra;
      ++pos;
    }
    if (stream.compare(pos, line.size(), line) != 0) return {};  // the line is not there
    prefixes.push_back(extra);
    pos += line.size();
  }
  if (pos != stream.size()) return {};
  return prefixes;
}

TEST(JoinPacketLinesTest, LengthensOnlyWhatIsShort) {
  struct Case {
    const char* name;
    std::vector<ByteString> lines;
    int minPreamble;
    std::vector<int> prefixes;  // bytes 0x55 in front of each line
  };
  const ByteString& idle = IdlePacketLine;    // preamble 10, one "1" after the end bit
  const ByteString& reset = ResetPacketLine;  // preamble 15, none after
  const ByteString idleSix = idle + "\x55";   // six after
  const ByteString junk = Bytes({0xFF});
  // clang-format off
  const Case cases[] = {
      {"first line counts nothing before it",  {idle},                   14, {1}},
      {"one trailing one carried",             {idle, idle, idle},       14, {1, 1, 1}},
      {"carried ones make it long enough",     {idle, idle},             11, {1, 0}},
      {"six carried: untouched",               {idleSix, idle},          16, {2, 0}},
      {"long enough already: untouched",       {reset, reset},           15, {0, 0}},
      {"one short",                            {reset, reset},           16, {1, 1}},
      {"page preset at 20",                    {PagePresetLine},         20, {0}},
      {"at most",                              {idle, idle},             30, {4, 4}},
      {"14 from a reset",                      {reset, idle},            14, {0, 1}},
      {"empty lines join the lines around",    {idle, {}, {}, idle},     11, {1, 0, 0, 0}},
      {"after no packet nothing is carried",   {idle, junk, idle},       11, {1, 0, 1}},
      {"zero: as they are",                    {idle, reset, idle},       0, {0, 0, 0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteString stream = JoinPacketLines(c.lines, c.minPreamble);
    EXPECT_EQ(Prefixes(stream, c.lines), c.prefixes);
  }
}

// Encoded packets of every kind the station sends, joined at each preamble the option
// takes: a decoder reads the same packets in the same order, each with at least the
// preamble asked and at most four bits more where one was added.
TEST(JoinPacketLinesTest, EveryPacketGetsItsPreambleAndStaysAsItWas) {
  const std::vector<ByteString> lines = {Encoded(7, 0x75), Encoded(12, 0x4C),   IdlePacketLine,
                                         Encoded(7, 0x92), Encoded(12, 0x8F),   IdlePacketLine,
                                         Encoded(7, 0xB9), Encoded(12, 0xB0),   IdlePacketLine,
                                         Encoded(3, 0x7F), Encoded(0x3E, 0x40), Encoded(1, 0xF7),
                                         ResetPacketLine,  Encoded(0x63, 0x8F)};
  ByteString plain;
  for (const ByteString& line : lines) plain += line;
  EXPECT_EQ(JoinPacketLines(lines, 0), plain) << "without the option: byte for byte";

  for (int n = 14; n <= 30; ++n) {
    SCOPED_TRACE(n);
    const ByteString stream = JoinPacketLines(lines, n);
    const DecodedLine decoded = DecodeLine(stream);
    ASSERT_EQ(decoded.packets.size(), lines.size());
    EXPECT_TRUE(decoded.faults.empty());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      const DecodedLine alone = DecodeLine(lines[i]);
      ASSERT_EQ(alone.packets.size(), 1u);
      const Packet& p = decoded.packets[i];
      EXPECT_EQ(p.bytes, alone.packets[0].bytes);
      EXPECT_TRUE(p.valid);
      EXPECT_GE(p.preamble, n);
      EXPECT_LE(p.preamble, std::max(n + 4, alone.packets[0].preamble + 4));
    }
    EXPECT_FALSE(Prefixes(stream, lines).empty()) << "each line whole, in order";
  }
}

}  // namespace
}  // namespace dcc
