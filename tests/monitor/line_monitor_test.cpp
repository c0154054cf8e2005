// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/line_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "monitor/decoded_line.h"
#include "tests/monitor/test_lines.h"

namespace dcc {
namespace {

using test::Hex;
using test::LineForBits;
using test::PacketBits;

constexpr double kLineBitUs = 1e6 / 19200.0;

std::string Ones(int n) { return std::string(static_cast<std::size_t>(n), '1'); }

std::vector<FaultKind> Kinds(const DecodedLine& line) {
  std::vector<FaultKind> kinds;
  for (const Fault& f : line.faults) kinds.push_back(f.kind);
  return kinds;
}

TEST(LineMonitorTest, FramesBecomeBitsAtTheDefaultRate) {
  struct Case {
    const char* bytes;
    const char* bits;
  };
  // clang-format off
  const Case cases[] = {
      {"55",       "11111"},    // 0101010101: five pairs of one line bit
      {"56",       "0111"},     // 0011010101
      {"C6",       "00"},       // 0011000111: halves of two and of three line bits
      {"F0",       "0"},        // 0000011111: one "0" of five line bits a half
      {"78",       "01"},       // 0000111101
      {"E1",       "10"},       // 0100001111
      {"99",       "100"},      // 0100110011
      {"00",       "E"},        // 0000000001: a "0" space, a "1" mark
      {"FF",       "E"},        // 0111111111
      {"0F",       "EE"},       // 0111100001
      {"55 56 C6", "11111011100"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(DecodeLine(Hex(c.bytes)).BitText(), c.bits);
    // The helper that builds the other tests' lines reads a frame the same way.
    const std::string bytes = Hex(c.bytes);
    if (bytes.size() != 1) continue;
    const std::string bits = c.bits;
    const auto carried = test::FrameBits(static_cast<std::uint8_t>(bytes[0]));
    if (bits.find('E') == std::string::npos) {
      EXPECT_EQ(carried, bits);
    } else {
      EXPECT_EQ(carried, std::nullopt);
    }
  }
}

TEST(LineMonitorTest, BitsCarryTheirPlaceAndHalves) {
  const DecodedLine line = DecodeLine(Hex("55 C6"));
  ASSERT_EQ(line.bits.size(), 7u);
  const DccBit& b = line.bits[6];  // second "0" of C6: line bits 4..9, three of each level
  EXPECT_EQ(b.index, 6u);
  EXPECT_EQ(b.byteIndex, 1u);
  EXPECT_EQ(b.lineBit, 4);
  EXPECT_EQ(b.lineBits, 6);
  EXPECT_DOUBLE_EQ(b.startUs, 14 * kLineBitUs);
  EXPECT_DOUBLE_EQ(b.spaceUs, 3 * kLineBitUs);
  EXPECT_DOUBLE_EQ(b.markUs, 3 * kLineBitUs);
}

TEST(LineMonitorTest, ReportsEachKindOfBitError) {
  struct Case {
    const char* name;
    const char* bytes;
    double baud;
    const char* bits;
    HalfFault fault;  // of the first error
    std::uint64_t byteIndex;
    int lineBit;
  };
  // C7 is 0111000111 (pairs of 1+3 and 3+3 line bits), C4 is 0001000111 (3+1, 3+3).
  // clang-format off
  const Case cases[] = {
      {"space of a 0, mark of a 1",  "00",       19200, "E",      HalfFault::HalvesDiffer,   0, 0},
      {"error after good frames",    "55 0F",    19200, "11111EE", HalfFault::HalvesDiffer,  1, 0},
      {"mixed pair inside a frame",  "55 C4",    19200, "11111E0", HalfFault::HalvesDiffer,  1, 0},
      {"both halves too short",      "55",       25000, "EEEEE",  HalfFault::BothOutOfBand,  0, 0},
      {"halves between the bands",   "C6",       25000, "E0",     HalfFault::BothOutOfBand,  0, 0},
      {"space too short",            "C7",       25000, "E0",     HalfFault::SpaceOutOfBand, 0, 0},
      {"mark too short",             "C4",       25000, "E0",     HalfFault::MarkOutOfBand,  0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedLine line = DecodeLine(Hex(c.bytes), c.baud);
    const std::string bits = line.BitText();
    EXPECT_EQ(bits, c.bits);
    ASSERT_FALSE(line.faults.empty());
    const Fault& f = line.faults.front();
    EXPECT_EQ(f.kind, FaultKind::BitError);
    EXPECT_EQ(f.bit.value, BitValue::Error);
    EXPECT_EQ(f.bit.fault, c.fault);
    EXPECT_EQ(f.bit.byteIndex, c.byteIndex);
    EXPECT_EQ(f.bit.lineBit, c.lineBit);
    EXPECT_EQ(f.span.firstByte, c.byteIndex);
    EXPECT_EQ(line.stats.bitErrors,
              static_cast<std::uint64_t>(std::count(bits.begin(), bits.end(), 'E')));
  }
}

TEST(LineMonitorTest, BaudRateChangesTheJudgement) {
  struct Case {
    double baud;
    const char* bits;  // of 55 C6
  };
  // clang-format off
  const Case cases[] = {
      {19200, "1111100"},  // 52.08 us: just inside the "1" band
      {17241, "1111100"},  // 58.0 us
      {16457, "1111100"},  // 60.76 us
      {15000, "EEEEE00"},  // 66.7 us: too long for a "1", too short for a "0"
      { 9600, "0000000"},  // 104 us: every run is a "0" half
      {25000, "EEEEEE0"},  // 40 us and 80 us fit no band, 120 us is a "0" half
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    EXPECT_EQ(DecodeLine(Hex("55 C6"), c.baud).BitText(), c.bits);
  }
}

TEST(LineMonitorTest, RefusesABaudRateThatIsNoRate) {
  MonitorSink sink;
  for (const double baud : {0.0, -19200.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(baud);
    EXPECT_THROW(LineMonitor(sink, baud), std::invalid_argument);
  }
}

// A pause before a frame lengthens the mark of the last pair of the frame before it.
TEST(LineMonitorTest, PauseStretchesTheMarkBeforeIt) {
  struct Case {
    const char* name;
    std::uint8_t first;
    double pauseUs;
    BitValue stretched;
    HalfFault fault;
  };
  const double zeroMark = 3 * kLineBitUs;  // last pair of C6
  // clang-format off
  const Case cases[] = {
      {"no pause",                 0x55, 0.0,                      BitValue::One,   HalfFault::None},
      {"1 stays within 64 us",     0x55, 64.0 - kLineBitUs,        BitValue::One,   HalfFault::None},
      {"1 mark past 64 us",        0x55, 64.01 - kLineBitUs,       BitValue::Error, HalfFault::MarkOutOfBand},
      {"1 mark becomes a 0 half",  0x55, 95.0 - kLineBitUs,        BitValue::Error, HalfFault::HalvesDiffer},
      {"0 stretched by 1 ms",      0xC6, 1000.0,                   BitValue::Zero,  HalfFault::None},
      {"0 mark at 10000 us",       0xC6, 10000.0 - zeroMark,       BitValue::Zero,  HalfFault::None},
      {"0 mark past 10000 us",     0xC6, 10000.01 - zeroMark,      BitValue::Error, HalfFault::MarkOutOfBand},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineRecorder recorder;
    LineMonitor monitor(recorder);
    monitor.Feed(c.first, 1000.0);
    monitor.Feed(0x55, 1000.0 + 10 * kLineBitUs + c.pauseUs);
    monitor.Finish();
    const auto& bits = recorder.line.bits;
    const std::size_t last = c.first == 0x55 ? 4 : 1;  // last pair of the first frame
    ASSERT_EQ(bits.size(), last + 1 + 5);
    EXPECT_EQ(bits[last].value, c.stretched);
    EXPECT_EQ(bits[last].fault, c.fault);
    const double nominalMark = c.first == 0x55 ? kLineBitUs : zeroMark;
    EXPECT_NEAR(bits[last].markUs, nominalMark + c.pauseUs, 1e-9);
    EXPECT_EQ(bits[last + 1].value, BitValue::One);  // the next frame is untouched
  }
}

TEST(LineMonitorTest, StartTimesRoundedToMicrosecondsDecodeAsBackToBack) {
  const std::string idle = Hex("55 55 56 55 C6 C6 C6 C6 C6 55 55");
  LineRecorder recorder;
  LineMonitor monitor(recorder);
  for (std::size_t k = 0; k < idle.size(); ++k) {
    monitor.Feed(static_cast<std::uint8_t>(idle[k]), std::round(k * 10 * kLineBitUs));
  }
  monitor.Finish();
  EXPECT_EQ(recorder.line.BitText(), DecodeLine(idle).BitText());
  EXPECT_GT(monitor.stats().earlyStarts, 0u);
  ASSERT_EQ(recorder.line.packets.size(), 1u);
  // The packet start bit is the first pair of 56, the third frame (start at 1042 us).
  EXPECT_DOUBLE_EQ(recorder.line.packets[0].span.startUs, std::round(2 * 10 * kLineBitUs));
}

TEST(LineMonitorTest, IdleLineIsIdleWithItsPreambleAndTrailer) {
  const DecodedLine line = DecodeLine(Hex("55 55 56 55 C6 C6 C6 C6 C6 55 55"));
  ASSERT_EQ(line.packets.size(), 1u);
  const Packet& p = line.packets[0];
  EXPECT_EQ(p.preamble, 10);
  EXPECT_EQ(p.bytes, Hex("FF 00 FF"));
  EXPECT_TRUE(p.errorByteOk);
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.span.firstBit, 10u);
  EXPECT_EQ(p.span.lastBit, 37u);  // 28 packet bits
  EXPECT_EQ(p.span.firstByte, 2u);
  EXPECT_EQ(p.span.lastByte, 10u);
  // After the error byte FF come the end bit and one more "1".
  ASSERT_EQ(line.trailers.size(), 1u);
  EXPECT_EQ(line.trailers[0].ones, 1);
  EXPECT_EQ(line.trailers[0].end, Trailer::End::EndOfInput);
  EXPECT_EQ(line.trailers[0].span.firstBit, 38u);
  EXPECT_TRUE(line.faults.empty());

  const MonitorStats& s = line.stats;
  EXPECT_EQ(s.bytes, 11u);
  EXPECT_EQ(s.bits, 39u);
  EXPECT_EQ(s.packets, 1u);
  EXPECT_EQ(s.invalidPackets, 0u);
  EXPECT_DOUBLE_EQ(s.oneHalfUs.min, kLineBitUs);
  EXPECT_DOUBLE_EQ(s.oneHalfUs.max, kLineBitUs);
  EXPECT_DOUBLE_EQ(s.zeroHalfUs.min, 2 * kLineBitUs);
  EXPECT_DOUBLE_EQ(s.zeroHalfUs.max, 3 * kLineBitUs);
  EXPECT_EQ(s.preamble.min, 10);
  EXPECT_EQ(s.trailingOnes.max, 1);
}

// Each packet's longest "0" half comes from its own bits, start bit to end bit: not from
// a "0" before its preamble, nor from the packet before it.
TEST(LineMonitorTest, PacketsCarryTheirLongestZeroHalf) {
  const std::string longZeroFirst = Hex("78");  // a "0" of 4 + 4 line bits, then a "1"
  const std::string idle = Hex("55 55 56 55 C6 C6 C6 C6 C6 55 55");  // "0" halves up to 3 line bits
  // C4 D2 EC 02 0A F2 with a preamble of 15: E1 holds a "0" of 4 + 4 line bits.
  const std::string stretched = Hex("55 55 55 5C C6 96 66 71 66 66 65 99 C6 C6 C6 96 C6 C6 96 E1 56 99 59");
  const DecodedLine line = DecodeLine(longZeroFirst + idle + stretched + idle);
  ASSERT_EQ(line.packets.size(), 3u);
  EXPECT_DOUBLE_EQ(line.packets[0].longestZeroHalfUs, 3 * kLineBitUs);
  EXPECT_EQ(line.packets[1].bytes, Hex("C4 D2 EC 02 0A F2"));
  EXPECT_DOUBLE_EQ(line.packets[1].longestZeroHalfUs, 4 * kLineBitUs);
  EXPECT_DOUBLE_EQ(line.packets[2].longestZeroHalfUs, 3 * kLineBitUs);
}

TEST(LineMonitorTest, BackToBackPacketsShareTheOnesBetweenThem) {
  const std::string idle = Hex("55 55 56 55 C6 C6 C6 C6 C6 55 55");
  const DecodedLine line = DecodeLine(idle + idle);
  ASSERT_EQ(line.packets.size(), 2u);
  EXPECT_EQ(line.packets[0].preamble, 10);
  EXPECT_EQ(line.packets[1].preamble, 11);
  ASSERT_EQ(line.trailers.size(), 2u);
  EXPECT_EQ(line.trailers[0].ones, 11);
  EXPECT_EQ(line.trailers[0].end, Trailer::End::ZeroBit);
}

TEST(LineMonitorTest, JudgesPacketsByStructureAndErrorByte) {
  struct Case {
    const char* name;
    std::string bits;
    int packets;
    int preamble;
    const char* bytes;
    bool errorByteOk;
    bool valid;
    std::vector<FaultKind> faults;
  };
  // clang-format off
  const Case cases[] = {
      {"speed packet",         Ones(10) + PacketBits(Hex("03 7F 7C")),        1, 10, "03 7F 7C", true,  true,  {}},
      {"long preamble",        Ones(20) + PacketBits(Hex("03 7F 7C")),        1, 20, "03 7F 7C", true,  true,  {}},
      {"error byte wrong",     Ones(10) + PacketBits(Hex("03 7F 7D")),        1, 10, "03 7F 7D", false, false, {}},
      {"two bytes only",       Ones(10) + PacketBits(Hex("01 01")),           1, 10, "01 01",    true,  false, {}},
      {"six bytes",            Ones(10) + PacketBits(Hex("C1 02 03 04 05 C1")), 1, 10, "C1 02 03 04 05 C1", true, true, {}},
      {"seven bytes",          Ones(10) + PacketBits(Hex("01 02 03 04 05 06 07")) + Ones(4), 0, 0, "", false, false,
                               {FaultKind::PacketBroken, FaultKind::NoPreamble}},
      {"preamble of eight",    Ones(8) + PacketBits(Hex("03 7F 7C")),         0, 0,  "",         false, false,
                               {FaultKind::NoPreamble}},
      {"cut after a byte",     Ones(10) + "0" + "00000011" + "0",             0, 0,  "",         false, false,
                               {FaultKind::PacketBroken}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lineBytes = LineForBits(c.bits);
    ASSERT_FALSE(lineBytes.empty());
    const DecodedLine line = DecodeLine(lineBytes);
    EXPECT_EQ(line.BitText(), c.bits);
    EXPECT_EQ(Kinds(line), c.faults);
    ASSERT_EQ(line.packets.size(), static_cast<std::size_t>(c.packets));
    if (c.packets == 0) continue;
    const Packet& p = line.packets[0];
    EXPECT_EQ(p.preamble, c.preamble);
    EXPECT_EQ(p.bytes, Hex(c.bytes));
    EXPECT_EQ(p.errorByteOk, c.errorByteOk);
    EXPECT_EQ(p.valid, c.valid);
  }
}

TEST(LineMonitorTest, BrokenPacketsSayWhyAndWhatCameBefore) {
  struct Case {
    const char* name;
    std::string bits;
    BreakCause cause;
    const char* partial;
  };
  // clang-format off
  const Case cases[] = {
      {"seven bytes",       Ones(10) + PacketBits(Hex("01 02 03 04 05 06 07")) + Ones(4), BreakCause::TooLong,    "01 02 03 04 05 06"},
      {"end of the input",  Ones(10) + "0" + "00000011" + "0" + "0111",        BreakCause::EndOfInput, "03"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedLine line = DecodeLine(LineForBits(c.bits));
    ASSERT_FALSE(line.faults.empty());
    const Fault& f = line.faults.front();
    EXPECT_EQ(f.kind, FaultKind::PacketBroken);
    EXPECT_EQ(f.cause, c.cause);
    EXPECT_EQ(f.partial, Hex(c.partial));
    EXPECT_EQ(f.span.firstBit, 10u);  // the packet start bit
    EXPECT_EQ(line.stats.brokenPackets, 1u);
  }
}

// After a bit error the decoder waits for a new preamble; the bits it skips until then
// are reported once, and the next packet decodes whole.
TEST(LineMonitorTest, ResynchronisesOnTheNextPreamble) {
  const std::string head = LineForBits(Ones(12) + "0" + "00000011" + "0" + "01");
  const std::string rest = LineForBits(Ones(5) + "0" + "01111100" + "1");
  const std::string next = LineForBits(Ones(10) + PacketBits(Hex("FF 00 FF")) + "1");
  ASSERT_FALSE(head.empty() || rest.empty() || next.empty());
  const DecodedLine line = DecodeLine(head + Hex("00") + rest + next);

  ASSERT_EQ(line.packets.size(), 1u);
  EXPECT_EQ(line.packets[0].bytes, Hex("FF 00 FF"));
  EXPECT_EQ(line.packets[0].preamble, 11);  // the last "1" of the rest counts too
  EXPECT_EQ(line.packets[0].number, 0u);

  ASSERT_EQ(Kinds(line), (std::vector<FaultKind>{FaultKind::BitError, FaultKind::PacketBroken,
                                                 FaultKind::NoPreamble}));
  const Fault& error = line.faults[0];
  EXPECT_EQ(error.bit.byteIndex, head.size());
  EXPECT_EQ(error.bit.fault, HalfFault::HalvesDiffer);
  const Fault& broken = line.faults[1];
  EXPECT_EQ(broken.cause, BreakCause::BitError);
  EXPECT_EQ(broken.partial, Hex("03"));
  EXPECT_EQ(broken.span.lastBit, error.bit.index);
  // Skipped: from the first "0" after five "1" bits to the last "0" before the preamble.
  const Fault& skipped = line.faults[2];
  EXPECT_EQ(skipped.ones, 5);
  EXPECT_EQ(skipped.span.firstBit, error.bit.index + 6);
  EXPECT_EQ(skipped.skippedBits, 9u);
  EXPECT_EQ(line.stats.skippedBits, 9u);
}

TEST(LineMonitorTest, ErrorInsideThePreambleOnlyRestartsTheCount) {
  const std::string line =
      LineForBits(Ones(5)) + Hex("00") + LineForBits(Ones(10) + PacketBits(Hex("03 7F 7C")));
  const DecodedLine decoded = DecodeLine(line);
  EXPECT_EQ(Kinds(decoded), std::vector<FaultKind>{FaultKind::BitError});
  ASSERT_EQ(decoded.packets.size(), 1u);
  EXPECT_EQ(decoded.packets[0].preamble, 10);
}

TEST(LineMonitorTest, StreamingReportsAPacketWhenItsEndBitIsOver) {
  // The end bit of 03 7F is the last pair of the last frame: its mark may still be
  // stretched by a pause, so the packet is known only when the next frame starts.
  const std::string line = Hex("55 55 C6 C6 C6 78 E1 78 55 E1 5C 95 78");
  LineRecorder recorder;
  LineMonitor monitor(recorder);
  monitor.Feed(line);
  EXPECT_TRUE(recorder.line.packets.empty());
  monitor.Feed(0x55);
  ASSERT_EQ(recorder.line.packets.size(), 1u);
  EXPECT_EQ(recorder.line.packets[0].bytes, Hex("03 7F 7C"));
  monitor.Finish();
  ASSERT_EQ(recorder.line.trailers.size(), 1u);
  EXPECT_EQ(recorder.line.trailers[0].ones, 5);
}

TEST(LineMonitorTest, StreamingInPiecesEqualsOneFeed) {
  const std::string idle = Hex("55 55 56 55 C6 C6 C6 C6 C6 55 55");
  const std::string line = idle + Hex("55 55 C6 C6 C6 78 E1 78 55 E1 5C 95 78 0F") + idle;
  const DecodedLine whole = DecodeLine(line);
  for (const std::size_t piece : {1u, 2u, 7u}) {
    SCOPED_TRACE(piece);
    LineRecorder recorder;
    LineMonitor monitor(recorder);
    for (std::size_t i = 0; i < line.size(); i += piece) monitor.Feed(line.substr(i, piece));
    monitor.Finish();
    EXPECT_EQ(recorder.line.BitText(), whole.BitText());
    ASSERT_EQ(recorder.line.packets.size(), whole.packets.size());
    for (std::size_t k = 0; k < whole.packets.size(); ++k) {
      EXPECT_EQ(recorder.line.packets[k].bytes, whole.packets[k].bytes);
      EXPECT_EQ(recorder.line.packets[k].span.firstBit, whole.packets[k].span.firstBit);
    }
    EXPECT_EQ(Kinds(recorder.line), Kinds(whole));
  }
}

TEST(LineMonitorTest, ResetForgetsPositionsAndStatistics) {
  LineRecorder recorder;
  LineMonitor monitor(recorder);
  monitor.Feed(Hex("55 55 56 55 C6"));  // inside a packet
  monitor.Reset();
  EXPECT_EQ(monitor.stats().bytes, 0u);
  monitor.Feed(Hex("55 55 56 55 C6 C6 C6 C6 C6 55 55"));
  monitor.Finish();
  ASSERT_EQ(recorder.line.packets.size(), 1u);
  EXPECT_EQ(recorder.line.packets[0].span.firstByte, 2u);
  EXPECT_EQ(recorder.line.packets[0].number, 0u);
  EXPECT_EQ(monitor.stats().bytes, 11u);
  EXPECT_EQ(monitor.stats().brokenPackets, 0u);
}

}  // namespace
}  // namespace dcc
