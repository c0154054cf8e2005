// SPDX-License-Identifier: GPL-3.0-or-later
// The stretched encoder's lines read back through the line monitor: worked examples with
// their line bytes, the refusals, and a round trip over a sample of every length (the
// whole of it runs by hand: dccline verify --stretch).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/encode_message.h"
#include "encoder/encode_stretched.h"
#include "tests/monitor/test_lines.h"
#include "verify/stretched_check.h"
#include "verify/stretched_sweep.h"

namespace dcc {
namespace {

using test::Hex;

std::span<const std::uint8_t> Span(const ByteString& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

TEST(StretchedLineTest, WorkedExamples) {
  struct Case {
    const char* what;
    const char* data;
    const char* line;
    double longestZeroHalfUs;
  };
  // clang-format off
  const Case cases[] = {
      {"128 steps, loco 3, forward, step 63",     "03 3F C0",
       "55 55 55 C6 C6 C6 5C C6 56 95 C5 C6 C6 66 55 66",                   156.25},
      {"the same for long address 1234",          "C4 D2 3F C0",
       "55 55 55 5C C6 96 66 71 66 C6 66 55 5C C6 C6 C6 56 96 56",          156.25},
      {"F13-F20 of loco 3: F13, F15, F17, F19",   "03 DE 55",
       "55 55 55 C6 C6 C6 5C 5C 56 99 96 71 96 99 96 66",                   156.25},
      {"CV 3 = 10 on the main, loco 3",           "03 EC 02 0A",
       "55 55 55 C6 C6 C6 5C 56 5C C6 C6 C6 C6 96 C6 C6 96 99 95 56 55",    156.25},
      {"CV 3 = 10 on the main, long address 1234", "C4 D2 EC 02 0A",
       "55 55 55 5C C6 96 66 71 66 66 65 99 C6 C6 C6 96 C6 C6 96 E1 56 99 59", 208.33},
  };
  // clang-format on
  StretchedChecker checker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteString data = Hex(c.data);
    const StretchedLine encoded = EncodeStretched(data);
    ASSERT_TRUE(encoded.ok()) << encoded.error().message;
    EXPECT_EQ(encoded.line(), Hex(c.line));
    const StretchedCheck check = checker.Judge(Span(data), kStretchedPreambleDefault, encoded.line());
    EXPECT_EQ(check.outcome, StretchedCheck::Outcome::Exact) << check.fault;
    EXPECT_EQ(check.preamble, 15);  // 14 "1" bits would end inside a frame where no "0" fits
    EXPECT_NEAR(check.longestZeroHalfUs, c.longestZeroHalfUs, 0.01);
  }
}

TEST(StretchedLineTest, RefusesWhatItCannotCarry) {
  struct Case {
    const char* data;
    int preamble;
    StretchError::Kind kind;
    const char* message;
  };
  using K = StretchError::Kind;
  const char* const noFraming = " cannot be sent: no framing exists that cuts its bits into whole serial frames";
  // clang-format off
  const Case cases[] = {
      {"",                  14, K::TooFewBytes,        "a packet has two to five data bytes, not 0"},
      {"03",                14, K::TooFewBytes,        "a packet has two to five data bytes, not 1 (03)"},
      {"C4 D2 EC 02 0A 00", 14, K::TooManyBytes,       "a packet has two to five data bytes, not 6 (C4 D2 EC 02 0A 00)"},
      {"03 3F C0",           9, K::PreambleOutOfRange, "the preamble must be 10 to 30 \"1\" bits, not 9"},
      {"03 3F C0",          31, K::PreambleOutOfRange, "the preamble must be 10 to 30 \"1\" bits, not 31"},
      {"01 EF EF F7",       14, K::NoFraming,          "packet 01 EF EF F7"},
      {"EF EF F7",          14, K::NoFraming,          "packet EF EF F7"},
      {"EF F7 EF",          14, K::NoFraming,          "packet EF F7 EF"},
      {"F7 EF EF",          14, K::NoFraming,          "packet F7 EF EF"},
      {"F7 F7 F7",          10, K::NoFraming,          "packet F7 F7 F7"},
  };
  // clang-format on
  StretchedChecker checker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ByteString data = Hex(c.data);
    const StretchedLine encoded = EncodeStretched(data, c.preamble);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().kind, c.kind);
    const std::string expected = std::string(c.message) + (c.kind == K::NoFraming ? noFraming : "");
    EXPECT_EQ(encoded.error().message, expected);
    // The exhaustive search agrees that these have no framing.
    if (c.kind == K::NoFraming) {
      EXPECT_EQ(checker.Check(Span(data), c.preamble).outcome, StretchedCheck::Outcome::NoFraming);
    }
  }
}

// The judgement on its own: lines that carry the packet wrong are caught.
TEST(StretchedLineTest, JudgeCatchesLinesThatCarryThePacketWrong) {
  const ByteString data = Hex("03 3F C0");
  const ByteString good = Hex("55 55 55 C6 C6 C6 5C C6 56 95 C5 C6 C6 66 55 66");
  struct Case {
    const char* name;
    ByteString line;
    int minPreamble;
    const char* fault;
  };
  // clang-format off
  const Case cases[] = {
      {"preamble shorter than asked", good,                          20, "a preamble of 15"},
      {"a frame of 1 bits after it",  good + Hex("55"),              14, "5 \"1\" bits after the end bit"},
      {"cut short",                   good.substr(0, 10),            14, "the monitor reports a fault"},
      {"a bit error",                 good + Hex("00"),              14, "the monitor reports a fault"},
      {"another packet",              EncodeStretched(Hex("03 3F C1")).line(), 14, "the monitor reads the packet 03 3F C1 FD"},
      {"two packets",                 good + good,                   14, "the monitor reads 2 packets"},
      // The line code's line: right packet, but its preamble is 10 or 11 bits.
      {"the line code's preamble",    EncodeMessage(data),           14, "a preamble of 1"},
  };
  // clang-format on
  StretchedChecker checker;
  EXPECT_EQ(checker.Judge(Span(data), 14, good).outcome, StretchedCheck::Outcome::Exact);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StretchedCheck check = checker.Judge(Span(data), c.minPreamble, c.line);
    EXPECT_EQ(check.outcome, StretchedCheck::Outcome::Inexact);
    EXPECT_NE(check.fault.find(c.fault), std::string::npos) << check.fault;
  }
}

void ExpectClean(const StretchedTally& t) {
  EXPECT_GT(t.exact, 0u);
  EXPECT_EQ(t.exact + t.noFraming, t.messages);
  EXPECT_EQ(t.inexact, 0u) << (t.inexactFaults.empty() ? "" : t.inexactFaults.front());
  EXPECT_EQ(t.framingMissed, 0u);
  EXPECT_EQ(t.refused, 0u);
  EXPECT_LE(t.longestZeroHalfUs, 10000.0);
}

TEST(StretchedLineTest, EveryTwoByteMessageRoundTrips) {
  const StretchedTally t = SweepStretched(2, kStretchedPreambleDefault, 2);
  ExpectClean(t);
  EXPECT_EQ(t.exact, 65536u);
  EXPECT_EQ(t.minPreamble, 15);  // after 14 "1" bits a frame has no room for the start bit
  EXPECT_EQ(t.maxPreamble, 15);
}

// The shortest and the longest preamble asked for, on random three-byte messages.
TEST(StretchedLineTest, PreambleLimitsRoundTrip) {
  for (const int preamble : {kStretchedPreambleMin, kStretchedPreambleMax}) {
    SCOPED_TRACE(preamble);
    const StretchedTally t = SweepStretchedRandom(3, 5000, 11, preamble, 2);
    ExpectClean(t);
    EXPECT_GE(t.minPreamble, preamble);
    EXPECT_LE(t.maxPreamble, preamble + 4);
  }
}

// A sample of the three-byte messages (every 251st, a step prime to 256, so every byte
// value turns up in every position) and the corners.
TEST(StretchedLineTest, ThreeByteSampleAndCornersRoundTrip) {
  StretchedChecker checker;
  StretchedTally t;
  ByteString data(3, '\0');
  auto check = [&](std::uint32_t value) {
    data[0] = static_cast<char>(value >> 16);
    data[1] = static_cast<char>(value >> 8);
    data[2] = static_cast<char>(value);
    t.Add(data, checker.Check(Span(data), kStretchedPreambleDefault));
  };
  for (std::uint32_t value = 0; value < (1u << 24); value += 251) check(value);
  for (const std::uint32_t corner : {0x000000u, 0xFFFFFFu, 0x0000FFu, 0xFF0000u, 0x555555u, 0xAAAAAAu,
                                     0xEFEFF7u, 0xEFF7EFu, 0xF7EFEFu, 0xF7F7F7u}) {
    check(corner);
  }
  ExpectClean(t);
  EXPECT_GE(t.noFraming, 4u);  // the corners without a framing at least
}

TEST(StretchedLineTest, RandomFourAndFiveByteMessagesRoundTrip) {
  for (const int length : {4, 5}) {
    SCOPED_TRACE(length);
    const StretchedTally t = SweepStretchedRandom(length, 20000, 7, kStretchedPreambleDefault, 2);
    ExpectClean(t);
    EXPECT_EQ(t.messages, 20000u);
  }
  // The draw depends on the seed and the count, not on the threads.
  const StretchedTally one = SweepStretchedRandom(5, 3000, 3, 10, 1);
  const StretchedTally three = SweepStretchedRandom(5, 3000, 3, 10, 3);
  EXPECT_EQ(one.exact, three.exact);
  EXPECT_EQ(one.noFraming, three.noFraming);
  EXPECT_EQ(one.lineBytes, three.lineBytes);
  EXPECT_EQ(one.noFramingMessages, three.noFramingMessages);
}

}  // namespace
}  // namespace dcc
