// SPDX-License-Identifier: GPL-3.0-or-later
// The signal options: half-bit times and the rates they refuse, the preamble range,
// the check of the rate a port's driver applied, and the lines sent at power-on.
#include "station/signal_options.h"

#include <gtest/gtest.h>

#include <string>

#include "encoder/fixed_lines.h"
#include "monitor/decoded_line.h"

namespace dcc {
namespace {

// A serial line sends one bit in 1,000,000 / baud µs, and the three expected columns are 1, 2 and
// 5 of those bit times. At 19200 baud that gives 52.083, 104.167 and 260.417 µs.
TEST(SignalOptionsTest, HalfBitTimesFollowTheRate) {
  struct Case {
    std::uint32_t baud;
    double oneUs, zeroShortestUs, zeroLongestUs;
  };
  // clang-format off
  const Case cases[] = {
      {19200, 52.083, 104.167, 260.417},  // the standard line
      {16457, 60.765, 121.529, 303.822},  // a 16550's divisor 7: 115200 / 7
      {17241, 58.001, 116.003, 290.006},  // the command-station band's centre, 58 us
      {15625, 64.000, 128.000, 320.000},  // the decoder band's upper limit
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    const HalfBitTimes t = HalfBitTimesAt(c.baud);
    // The table is rounded to three decimals, hence the tolerance of 0.001 µs.
    EXPECT_NEAR(t.oneUs, c.oneUs, 0.001);
    EXPECT_NEAR(t.zeroShortestUs, c.zeroShortestUs, 0.001);
    EXPECT_NEAR(t.zeroLongestUs, c.zeroLongestUs, 0.001);
  }
}

TEST(SignalOptionsTest, RatesInsideTheDecoderBandAreTaken) {
  for (std::uint32_t baud : {19200u, 16457u, 17241u, 15625u, 19230u, 18000u}) {
    SCOPED_TRACE(baud);
    // An empty string means the rate is accepted; otherwise the string is the reason for refusing
    // it.
    EXPECT_EQ(RateRefusal(baud), "");
  }
  // Half-bit time falls as the rate rises, so the 64 µs limit sets the lowest rate and the 52 µs
  // limit the highest. 1,000,000 / 52 is 19230.77, which has to be rounded down to stay inside the
  // band.
  const RateRange range = FittingRates();
  EXPECT_EQ(range.lowest, 15625u);   // 64 us
  EXPECT_EQ(range.highest, 19230u);  // 52.0021 us; 19231 baud makes 51.9994 us
}

// A refusal names each half-bit that leaves its band. At 30000 baud the shortest "0" is too short
// (2 x 33.33 µs), while at 300 baud the longest is too long (5 x 3333.33 µs). The check uses the
// unrounded time: 15624 baud makes 64.004 µs and is refused, although the message prints 64.00.
TEST(SignalOptionsTest, RatesOutsideTheDecoderBandAreRefusedWithTheReason) {
  struct Case {
    std::uint32_t baud;
    // The expected start of the message; some rows leave out the rest.
    const char* says;
  };
  // clang-format off
  const Case cases[] = {
      {9600,   "9600 baud makes a \"1\" half-bit of 104.17 µs, outside the decoder band 52–64 µs; "
               "the line code needs 15625 to 19230 baud"},
      {30000,  "30000 baud makes a \"1\" half-bit of 33.33 µs, outside the decoder band 52–64 µs "
               "and a \"0\" half-bit of 66.67 µs, outside the decoder band 90–10000 µs; "
               "the line code needs 15625 to 19230 baud"},
      {15624,  "15624 baud makes a \"1\" half-bit of 64.00 µs, outside the decoder band 52–64 µs"},
      {19231,  "19231 baud makes a \"1\" half-bit of 52.00 µs, outside the decoder band 52–64 µs"},
      {115200, "115200 baud makes a \"1\" half-bit of 8.68 µs"},
      {300,    "300 baud makes a \"1\" half-bit of 3333.33 µs, outside the decoder band 52–64 µs "
               "and a \"0\" half-bit of 16666.67 µs, outside the decoder band 90–10000 µs"},
      {0,      "0 baud is no rate; the line code needs 15625 to 19230 baud"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    const std::string refusal = RateRefusal(c.baud);
    // Only as many characters as the row gives are compared, and a mismatch prints the whole
    // refusal.
    EXPECT_EQ(refusal.substr(0, std::string(c.says).size()), c.says) << refusal;
  }
}

TEST(SignalOptionsTest, PreambleFrom14To30) {
  // Both ends of the range are accepted; the next loop tries the values just outside them.
  for (int n : {14, 20, 30}) EXPECT_EQ(PreambleRefusal(n), "") << n;
  for (int n : {13, 31, 0, 10, -1})
    EXPECT_EQ(PreambleRefusal(n), "the preamble takes 14 to 30 \"1\" bits") << n;
}

TEST(SignalOptionsTest, TxReserveFrom5To50Milliseconds) {
  for (long long ms : {5, 20, 50}) EXPECT_EQ(TxReserveRefusal(ms), "") << ms;
  for (long long ms : {4, 51, 0, -1, 100000})
    EXPECT_EQ(TxReserveRefusal(ms), "the transmit reserve takes 5 to 50 ms") << ms;
  EXPECT_EQ(SignalOptions{}.TxReserve, std::chrono::milliseconds(10)) << "the default, chosen from soaks under load";
  EXPECT_FALSE(SignalOptions{}.QuickCycle);
}

TEST(SignalOptionsTest, AppliedRateIsChecked) {
  EXPECT_NO_THROW(CheckAppliedRate(16457, 16457));
  // A deviation from the rate asked for is no error in itself: 16500 baud makes 60.61 µs, which
  // the band allows.
  EXPECT_NO_THROW(CheckAppliedRate(16457, 16500)) << "rounded, still inside";
  // Here 0 skips the check, whereas RateRefusal refuses 0 as a rate to set.
  EXPECT_NO_THROW(CheckAppliedRate(16457, 0)) << "no rate to check";
  struct Case {
    // The message mentions the rate asked for only when it differs from the applied one, so the
    // two rows cover both wordings.
    std::uint32_t asked, applied;
    const char* message;
  };
  // clang-format off
  const Case cases[] = {
      {17241, 9600,  "The port runs at 9600 baud where 17241 baud was set, which makes a \"1\" "
                     "half-bit of 104.17 µs, outside the decoder band 52–64 µs; no signal is sent"},
      {9600,  9600,  "The port runs at 9600 baud, which makes a \"1\" half-bit of 104.17 µs, "
                     "outside the decoder band 52–64 µs; no signal is sent"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.applied);
    try {
      CheckAppliedRate(c.asked, c.applied);
      // Reached only when nothing was thrown, so that a missing exception fails the test.
      ADD_FAILURE() << "taken";
    } catch (const LineRateError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The driver's own text comes first, followed by the rate that was asked for.
  EXPECT_EQ(RateRefusedByDriver(16457, "SetCommState function failed (win error code: 87)"),
            "SetCommState function failed (win error code: 87): the port does not take 16457 "
            "baud");
}

// What a decoder reads off the power-on lines: 20 resets, then 10 idle packets.
TEST(SignalOptionsTest, PowerOnLinesAreResetsThenIdles) {
  // 0 leaves the packet lines at their built-in preamble, though PreambleRefusal rejects it as a
  // setting.
  for (int preamble : {0, 14, 30}) {
    SCOPED_TRACE(preamble);
    const ByteString lines = PowerOnLines(preamble);
    const DecodedLine decoded = DecodeLine(lines);
    EXPECT_TRUE(decoded.faults.empty());
    ASSERT_EQ(decoded.packets.size(), 30u);
    for (std::size_t i = 0; i < decoded.packets.size(); ++i) {
      SCOPED_TRACE(i);
      const Packet& p = decoded.packets[i];
      EXPECT_TRUE(p.valid);
      // The idle packet has a zero byte in the middle, so its length is passed explicitly;
      // otherwise the string would end after the first byte. The third byte is the XOR of the
      // first two.
      EXPECT_EQ(p.bytes, i < 20 ? ByteString(3, '\0') : ByteString("\xFF\x00\xFF", 3));
      // With 0 the packets must still show at least 10 preamble bits; with 14 or 30, at least that
      // many.
      EXPECT_GE(p.preamble, std::max(preamble, 10));
    }
    // Without a longer preamble the output must match the fixed lines byte for byte, not merely
    // decode to the same packets.
    if (preamble == 0) {
      ByteString plain;
      for (int i = 0; i < 20; ++i) plain += ResetPacketLine;
      for (int i = 0; i < 10; ++i) plain += IdlePacketLine;
      EXPECT_EQ(lines, plain);
    }
  }
}

}  // namespace
}  // namespace dcc
