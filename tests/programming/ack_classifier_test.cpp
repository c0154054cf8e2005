// SPDX-License-Identifier: GPL-3.0-or-later
// The acknowledgement read from timed detector edges: a table of traces against the
// end times of five packets 10 ms apart.
#include <gtest/gtest.h>

#include <vector>

#include "programming/ack_classifier.h"

namespace dcc::programming {
namespace {

using std::chrono::microseconds;

// Hand-built detector traces go through ClassifyAck, and its verdict, noise count and longest
// pulse are compared with expected values; HighAt is checked on a trace by itself. Ms turns the
// tables' millisecond figures into offsets from this fixed origin, so no test reads a clock.
// PacketEnds gives the five ends that open the answer windows, and the trace's limits set how far
// a pulse can be followed.
const Clock::time_point kT0 = Clock::time_point(std::chrono::hours(2));

Clock::time_point Ms(double ms) { return kT0 + microseconds(static_cast<std::int64_t>(ms * 1000.0)); }

// The packets that ask end at 10, 20, 30, 40, 50 ms; the trace runs from 0 to 81 ms
// (the last end plus kAckWatch).
std::vector<Clock::time_point> PacketEnds() { return {Ms(10), Ms(20), Ms(30), Ms(40), Ms(50)}; }

struct Edge {
  double ms;
  bool rising;
};

// highAtFrom gives the level before the first edge, since edges record only changes. A row without
// edges is therefore either quiet or high throughout.
struct AckCase {
  const char* name;
  bool highAtFrom;
  std::vector<Edge> edges;
  AckVerdict verdict;
  int noise;
};

const char* Name(AckVerdict verdict) {
  switch (verdict) {
    case AckVerdict::Ack: return "Ack";
    case AckVerdict::None: return "None";
    case AckVerdict::LongPulse: return "LongPulse";
    case AckVerdict::Stuck: return "Stuck";
  }
  return "?";
}

TEST(AckClassifier, TracesAreJudgedByPulseLengthAndWindow) {
  // Both length limits are included: 21 to 26 ms is 5 ms and counts, 21 to 41 ms is 20 ms and
  // counts, 21 to 41.1 ms is LongPulse. Only the beginning must lie in a window: 60 to 66 ms
  // begins 10 ms after the last end and counts, though it finishes later. An acknowledgement
  // outranks a long pulse in the same trace.
  const AckCase cases[] = {
      {"quiet", false, {}, AckVerdict::None, 0},
      {"6 ms after the second packet", false, {{21, true}, {27, false}}, AckVerdict::Ack, 0},
      {"5 ms exactly", false, {{21, true}, {26, false}}, AckVerdict::Ack, 0},
      {"4.9 ms is noise", false, {{21, true}, {25.9, false}}, AckVerdict::None, 1},
      {"20 ms exactly is still taken", false, {{21, true}, {41, false}}, AckVerdict::Ack, 0},
      {"20.1 ms is a motor", false, {{21, true}, {41.1, false}}, AckVerdict::LongPulse, 0},
      {"a pulse still high at the end", false, {{55, true}}, AckVerdict::LongPulse, 0},
      {"begins right at a packet's end", false, {{50, true}, {56, false}}, AckVerdict::Ack, 0},
      {"begins at the end of the last window", false, {{60, true}, {66, false}}, AckVerdict::Ack, 0},
      {"begins after the last window", false, {{60.5, true}, {66.5, false}}, AckVerdict::None, 1},
      {"begins before the first packet ends", false, {{4, true}, {10, false}}, AckVerdict::None, 1},
      {"noise, then an acknowledgement", false, {{12, true}, {13, false}, {31, true}, {37, false}},
       AckVerdict::Ack, 1},
      {"a motor and an acknowledgement: the acknowledgement counts", false,
       {{11, true}, {35, false}, {41, true}, {47, false}}, AckVerdict::Ack, 0},
      {"a repeated rising edge is one pulse", false, {{21, true}, {22, true}, {27, false}}, AckVerdict::Ack, 0},
      {"high from the start, falls early: not an answer", true, {{3, false}}, AckVerdict::None, 1},
      {"high from the start, falls, then answers", true, {{3, false}, {31, true}, {37, false}},
       AckVerdict::Ack, 1},
      {"high all through: stuck", true, {}, AckVerdict::Stuck, 0},
      {"high all through despite a repeated report", true, {{20, true}}, AckVerdict::Stuck, 0},
  };
  const std::vector<Clock::time_point> ends = PacketEnds();
  for (const AckCase& c : cases) {
    DetectorTrace trace;
    trace.from = Ms(0);
    // With the trace ending at 81 ms, a pulse that rises at 55 and never falls lasts at least 26
    // ms, enough for LongPulse without a falling edge.
    trace.until = Ms(50) + kAckWatch;
    trace.highAtFrom = c.highAtFrom;
    for (const Edge& edge : c.edges) trace.edges.push_back({Ms(edge.ms), edge.rising});
    const AckReading reading = ClassifyAck(trace, ends);
    EXPECT_STREQ(Name(reading.verdict), Name(c.verdict)) << c.name;
    EXPECT_EQ(reading.noisePulses, c.noise) << c.name;
  }
}

TEST(AckClassifier, LevelAtATimeFollowsTheEdges) {
  DetectorTrace trace;
  trace.from = Ms(0);
  trace.until = Ms(40);
  trace.highAtFrom = true;
  // An edge counts from its own instant: the level is low at 5 ms and high at 20 ms, while 4.9 ms
  // still takes highAtFrom.
  trace.edges = {{Ms(5), false}, {Ms(20), true}, {Ms(26), false}};
  const struct {
    double ms;
    bool high;
  } cases[] = {{0, true}, {4.9, true}, {5, false}, {19, false}, {20, true}, {25.9, true}, {26, false}, {40, false}};
  for (const auto& c : cases) EXPECT_EQ(trace.HighAt(Ms(c.ms)), c.high) << c.ms << " ms";
}

TEST(AckClassifier, TheLongestPulseInAWindowIsReported) {
  DetectorTrace trace;
  trace.from = Ms(0);
  trace.until = Ms(81);
  // The pulse begins 1 ms after the first packet's end and lasts 36 - 11 = 25 ms, over the 20 ms
  // limit.
  trace.edges = {{Ms(11), true}, {Ms(36), false}};
  const std::vector<Clock::time_point> ends = PacketEnds();
  const AckReading reading = ClassifyAck(trace, ends);
  EXPECT_EQ(reading.verdict, AckVerdict::LongPulse);
  EXPECT_EQ(reading.longestPulse, std::chrono::milliseconds(25));
}

}  // namespace
}  // namespace dcc::programming
