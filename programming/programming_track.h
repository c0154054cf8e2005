// SPDX-License-Identifier: GPL-3.0-or-later
// ProgrammingTrack: what the service-mode operations need of the programming track's
// port. The port side implements it over a serial port of its own (its own booster and
// current detector); the tests implement it with a scripted decoder. It never is the main
// line's port.
//
// Interface summary
//   PowerOn()            - the booster's enable line on; the detector's trace starts
//   PowerOff()           - the enable line off; what is still queued may be dropped
//   Send(line, count)    - `count` copies of one packet's line bytes, queued behind what
//                          was sent before, back to back; the times the copies end
//   Detector(from, until)- waits until the line has passed `until`, then the detector's
//                          level at `from` and its edges in [from, until)
//
// Contract
//   Power. The track carries current only between PowerOn and PowerOff, switched by the
//   enable line that the booster follows, never by merely stopping the signal (a booster
//   that follows a resting transmit line puts DC on the track). While powered, the
//   operations keep the line fed: every wait is filled with packets (resets), so Send
//   should return before its bytes have left, once the line has room for the next ones
//   (a write-ahead), and the copies of successive calls join without a rest.
//   Times. steady_clock. Send's result holds one time per copy: when its last serial
//   frame ends on the line (the packet's end bit lies in that frame, followed by at most
//   four "1" bits), computed from the bytes queued before it at the port's baud rate.
//   The detector's edges carry the times they happened (modem-status changes, timed as
//   close to the input as the port allows), on the same clock.
//   Detector. The level is true while the detector reports current drawn (the
//   acknowledgement level, after any inversion the port is configured with). `from` is
//   at or after the last PowerOn; the track keeps the edges since then. Detector blocks
//   until `until` has passed (plus whatever the port needs to have reported every edge
//   before it); it is called with `until` at least kFedReserve (10 ms) before the end
//   of what was sent, so the line still runs while the operation judges the trace and
//   queues its next packets.
//   Failures. Each call reports a failure of the port as a message (the port's own
//   text); the operation then ends with it and powers the track off. PowerOff never
//   fails visibly (it is called on every way out).
//
// Threads: one thread (the programming thread) calls a track at a time; the track may
// record edges on threads of its own.
#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "common/byte_string.h"
#include "programming/ack_classifier.h"

namespace dcc::programming {

// A value or the port's failure message.
template <typename T>
class TrackResult {
 public:
  TrackResult(T value) : result_(std::move(value)) {}  // NOLINT: implicit on purpose
  static TrackResult Failed(std::string message) { return TrackResult(Failure{std::move(message)}); }

  bool ok() const { return std::holds_alternative<T>(result_); }
  const T& value() const { return std::get<T>(result_); }
  const std::string& error() const { return std::get<Failure>(result_).message; }

 private:
  struct Failure {
    std::string message;
  };
  explicit TrackResult(Failure failure) : result_(std::move(failure)) {}
  std::variant<T, Failure> result_;
};

struct Powered {};

class ProgrammingTrack {
 public:
  virtual ~ProgrammingTrack() = default;

  virtual TrackResult<Powered> PowerOn() = 0;
  virtual void PowerOff() = 0;
  // `count` >= 1 copies of `line` (whole serial frames); their end times, in order.
  virtual TrackResult<std::vector<Clock::time_point>> Send(const ByteString& line, int count) = 0;
  virtual TrackResult<DetectorTrace> Detector(Clock::time_point from, Clock::time_point until) = 0;
};

}  // namespace dcc::programming
