// SPDX-License-Identifier: GPL-3.0-or-later
// The acknowledgement, read from the timed edges of the programming track's current
// detector: a decoder answers a packet it agrees with by drawing at least 60 mA more for
// 6 ms (+-1 ms) right after it (NMRA S-9.2.3), which the detector turns into a high level.
//
// Principles of operation
//   A pulse runs from a rising edge to the next falling edge. Against the end times of
//   the packets that ask (the verify or write packets of one step):
//     - a pulse that begins inside the window after one of them (from its end to
//       kAckWindow later) and lasts kMinAckPulse to kMaxAckPulse is an acknowledgement;
//     - a shorter one is noise, counted and ignored;
//     - a longer one (a motor starting, a lamp) is reported, never taken as a "yes";
//     - a pulse beginning outside every window is ignored (counted as noise).
//   A pulse still high when the trace ends lasts at least to its end (too long once that
//   reaches kMaxAckPulse); the caller lets the trace run kAckWatch past the last packet,
//   so that every pulse beginning inside a window is judged whole.
//   A level already high when the trace begins and never falling is a stuck detector: a
//   clear error, not a "yes". The same level high at the end of the power-on packets
//   (the base level) is reported as stuck before any service-mode packet is sent.
//
// Interface summary
//   DetectorEdge, DetectorTrace  - what the track hands over (programming_track.h)
//   ClassifyAck(trace, ends)     - the verdict for one step
//
// Pure functions on values; any thread.
#pragma once

#include <chrono>
#include <span>
#include <vector>

namespace dcc::programming {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kMinAckPulse{5};   // 6 ms less its tolerance
inline constexpr std::chrono::milliseconds kMaxAckPulse{20};  // beyond: not a decoder's answer
inline constexpr std::chrono::milliseconds kAckWindow{10};    // after a packet's end
// The trace past the last packet: a pulse beginning at the window's end is seen beyond
// kMaxAckPulse.
inline constexpr auto kAckWatch = kAckWindow + kMaxAckPulse + std::chrono::milliseconds{1};
// Line time still queued when the detector is read: the line keeps running while the
// operation judges and queues its next packets.
inline constexpr std::chrono::milliseconds kFedReserve{10};

struct DetectorEdge {
  Clock::time_point at;
  bool rising = false;  // to the high level (current drawn)
};

// The detector between two times: its level at `from` and its edges in [from, until),
// in time order.
struct DetectorTrace {
  Clock::time_point from;
  Clock::time_point until;
  bool highAtFrom = false;
  std::vector<DetectorEdge> edges;

  // The level at `at` (from <= at <= until).
  bool HighAt(Clock::time_point at) const;
};

enum class AckVerdict {
  Ack,       // an acknowledgement
  None,      // no acknowledgement (noise, if any, ignored)
  LongPulse, // a pulse longer than kMaxAckPulse and no acknowledgement
  Stuck,     // high all through the trace
};

struct AckReading {
  AckVerdict verdict = AckVerdict::None;
  int noisePulses = 0;                       // too short, or outside every window
  std::chrono::nanoseconds longestPulse{};   // of the pulses beginning in a window
};

// `packetEnds`: the end times of the packets that ask, in order.
AckReading ClassifyAck(const DetectorTrace& trace, std::span<const Clock::time_point> packetEnds);

}  // namespace dcc::programming
