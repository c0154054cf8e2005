// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated decoder on a simulated programming line, through the port component as
// the station drives it: the line's real-time frames are heard, the acknowledgement is
// read back through a modem watch on the port, and the CVs change as written.
#include "sim_decoder/simulated_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "serial/com_port.h"
#include "tests/monitor/test_lines.h"
#include "tests/sim_decoder/timed_line.h"

namespace dcc::sim {
namespace {

using std::chrono::milliseconds;

// The bytes of a sequence: each packet with a 22-bit preamble.
ByteString Line(std::initializer_list<std::pair<std::string, int>> packets) {
  test::TimedLine line;
  for (const auto& [packet, count] : packets) line.Packet(packet, count);
  ByteString bytes;
  for (const LineEvent& e : line.Events()) bytes.push_back(static_cast<char>(e.Value));
  return bytes;
}

ByteString WriteSequence(int cv, std::uint8_t value) {
  return Line({{test::kIdle, 20}, {test::kReset, 3}, {test::WriteByte(cv, value), 11}, {test::kReset, 3}});
}

struct Station {
  explicit Station(SimulatedLine& line) : port(PortBackends{.Sim = &line}) {
    port.SetPort("sim");
    port.SetBaudRate(TBaudRate::br19200);
    port.Open();
  }
  TComPort port;
};

struct Case {
  Behaviour Behave;
  bool PowerOn;      // DTR raised before the sequence
  bool BaseLevel;    // the acknowledgement input when the watch starts
  std::size_t Edges; // recorded during the sequence
  std::chrono::milliseconds Pulse;
  std::uint8_t Cv1;  // afterwards
};

TEST(SimulatedDecoderTest, AnswersThroughTheModemInputWhileTheTrackIsOn) {
  const Case cases[] = {
      {Behaviour::Normal, true, false, 2, milliseconds(6), 17},
      {Behaviour::Normal, false, false, 0, {}, 3},
      {Behaviour::Absent, true, false, 0, {}, 3},
      {Behaviour::NeverAcknowledges, true, false, 0, {}, 17},
      {Behaviour::StuckDetector, true, true, 0, {}, 17},
      {Behaviour::Motor, true, false, 2, milliseconds(100), 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Behave));
    SCOPED_TRACE(c.PowerOn);
    SimulatedLine line;
    SimulatedDecoder decoder(line, {.Behave = c.Behave, .Rules = {}, .Input = ModemInput::Dsr});
    Station station(line);
    if (c.PowerOn) station.port.SetDTR(true);
    const auto watch = station.port.WatchModemInput(ModemInput::Dsr);
    EXPECT_EQ(watch->BaseLevel(), c.BaseLevel);
    station.port.Write(WriteSequence(1, 17));
    if (c.Edges > 0) {
      // The pulse's end is a model time that may lie ahead of the line's end.
      ASSERT_TRUE(watch->WaitEdgeSince(watch->BaseTime(), std::chrono::steady_clock::now() + std::chrono::seconds(10)));
      const auto rise = watch->EdgesSince(watch->BaseTime()).front().At;
      ASSERT_TRUE(watch->WaitEdgeSince(rise + milliseconds(1), std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    }
    const auto edges = watch->EdgesSince(watch->BaseTime());
    ASSERT_EQ(edges.size(), c.Edges);
    if (c.Edges == 2) {
      EXPECT_TRUE(edges[0].Level);
      EXPECT_FALSE(edges[1].Level);
      EXPECT_TRUE(edges[0].Exact && edges[1].Exact);
      EXPECT_EQ(edges[1].At - edges[0].At, c.Pulse);
    }
    EXPECT_EQ(decoder.Cv(1), c.Cv1);
    EXPECT_EQ(decoder.Stats().PowerOns, c.PowerOn ? 1u : 0u);
  }
}

TEST(SimulatedDecoderTest, ReadsTheLineAtTheRateItRunsAndPassesTheEventsOn) {
  // 16457 baud (a 16550's divisor 7): half-bits of 60.8 us, still a decoder's "1".
  SimulatedLine line;
  std::vector<LineEvent> passedOn;  // the observer's thread, until the decoder is gone
  SimulatedDecoder decoder(line, {.AlsoTell = [&](const LineEvent& e) { passedOn.push_back(e); }});
  TComPort port(PortBackends{.Sim = &line});
  port.SetPort("sim");
  port.SetBaudRate(TBaudRate{16457});
  port.Open();
  port.SetDTR(true);
  port.Write(WriteSequence(29, 0x22));
  EXPECT_EQ(decoder.Cv(29), 0x22);
  EXPECT_EQ(decoder.Stats().Writes, 1u);
  port.Close();
  ASSERT_GE(passedOn.size(), 3u);
  EXPECT_EQ(passedOn.front().What, LineEvent::Kind::Open);
  EXPECT_EQ(passedOn.front().Value, 16457u);
  EXPECT_EQ(passedOn.back().What, LineEvent::Kind::Close);
}

}  // namespace
}  // namespace dcc::sim

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
