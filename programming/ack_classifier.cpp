// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/ack_classifier.h"

#include <algorithm>

namespace dcc::programming {

namespace {

struct Pulse {
  Clock::time_point begin;
  Clock::time_point end;  // the falling edge, or the trace's end
  bool open = false;      // still high when the trace ends: at least this long
};

// Pairs the edges in one pass, carrying the current level, so they must come in time order. A
// level high at the start opens a pulse at trace.from, though it began earlier or just then.
std::vector<Pulse> PulsesOf(const DetectorTrace& trace) {
  std::vector<Pulse> pulses;
  bool high = trace.highAtFrom;
  Clock::time_point begin = trace.from;
  for (const DetectorEdge& edge : trace.edges) {
    if (edge.rising == high) continue;  // a repeated report of the same level
    if (edge.rising) {
      begin = edge.at;
    } else {
      pulses.push_back({begin, edge.at, false});
    }
    high = edge.rising;
  }
  if (high) pulses.push_back({begin, trace.until, true});
  return pulses;
}

bool InSomeWindow(Clock::time_point at, std::span<const Clock::time_point> packetEnds) {
  // Both ends count: a pulse beginning exactly 10 ms after a packet's end is inside.
  return std::any_of(packetEnds.begin(), packetEnds.end(),
                     [at](Clock::time_point end) { return at >= end && at <= end + kAckWindow; });
}

}  // namespace

bool DetectorTrace::HighAt(Clock::time_point at) const {
  bool high = highAtFrom;
  for (const DetectorEdge& edge : edges) {
    // An edge exactly at the asked time already counts; only later ones stop the loop.
    if (edge.at > at) break;
    high = edge.rising;
  }
  return high;
}

AckReading ClassifyAck(const DetectorTrace& trace, std::span<const Clock::time_point> packetEnds) {
  AckReading reading;
  const std::vector<Pulse> pulses = PulsesOf(trace);
  // A single open pulse from a high start means that no falling edge came; one fall would have
  // closed the first pulse.
  if (trace.highAtFrom && pulses.size() == 1 && pulses.front().open) {
    reading.verdict = AckVerdict::Stuck;
    return reading;
  }
  bool ack = false;
  bool tooLong = false;
  for (const Pulse& pulse : pulses) {
    const bool fromStart = trace.highAtFrom && pulse.begin == trace.from;
    if (fromStart || !InSomeWindow(pulse.begin, packetEnds)) {
      ++reading.noisePulses;  // begun before the step or outside its windows
      continue;
    }
    const auto length = pulse.end - pulse.begin;
    reading.longestPulse = std::max<std::chrono::nanoseconds>(reading.longestPulse, length);
    // A finished pulse of exactly 5 ms or 20 ms acknowledges; one still open at 20 ms is too long,
    // as its end was not seen.
    if (length < kMinAckPulse) {
      ++reading.noisePulses;
    } else if (length > kMaxAckPulse || (pulse.open && length >= kMaxAckPulse)) {
      tooLong = true;
    } else {
      ack = true;
    }
  }
  // One acknowledgement outweighs a long pulse in the same step, whatever their order.
  reading.verdict = ack ? AckVerdict::Ack : tooLong ? AckVerdict::LongPulse : AckVerdict::None;
  return reading;
}

}  // namespace dcc::programming
