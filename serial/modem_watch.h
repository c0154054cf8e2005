// SPDX-License-Identifier: GPL-3.0-or-later
// ModemWatch: records the edges of one modem input of an open port, each with its time,
// on a thread of its own, for a consumer that judges pulses afterwards (the programming
// track's acknowledgement: a pulse of 5 ms or more after a packet is a "yes", a shorter
// one noise, a much longer one a motor starting).
//
// Interface summary
//   ModemWatch(device, input)   reads the input's base level and the counts (no thread yet)
//   Start / Stop                start and end the recording thread; Stop is idempotent and
//                               after it the device is never touched again
//   BaseLevel, BaseTime         the level when the watch was made, and when
//   Level                       the level after the last recorded edge
//   EdgesSince(t)               the recorded edges at or after t, in time order
//   WaitEdgeSince(t, ...)       waits until such an edge is recorded, the deadline passes,
//                               the stop token is stopped or the recording has ended
//   Failure                     the port's failure that ended the recording, if one did
//   Dropped                     edges dropped from the front (at most kKeptEdges are kept)
//
// Times are steady_clock, as the port gives them (modem_inputs.h): on the simulated line
// the model time of each edge, on a tty the wake-up of the wait. Where the port counted
// more edges than one since the last (a pulse shorter than the wake-up), they are all
// recorded at the time they were noticed, with Exact false, levels alternating so that
// the last has the level read.
//
// Threads: construction, Start and Stop on one thread (the port's owner: TComPort stops
// its watches before it releases the device); every reader may be called from any thread.
// Failures: the constructor throws ComSystemError (GetCommModemStatus; ENOTTY, code 1,
// on a port without modem lines); a failure of the port while recording ends the recording
// and is kept as an EComPort (Failure()); nothing else throws but std::system_error from
// starting the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "serial/com_error.h"
#include "serial/modem_inputs.h"
#include "serial/port_device.h"

namespace dcc {

struct ModemEdge {
  bool Level;  // after the edge
  std::chrono::steady_clock::time_point At;
  bool Exact;  // At is the edge's own time
};

class ModemWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kKeptEdges = 4096;

  ModemWatch(PortDevice& device, ModemInput input);
  ~ModemWatch();  // Stop()
  ModemWatch(const ModemWatch&) = delete;
  ModemWatch& operator=(const ModemWatch&) = delete;

  void Start();
  void Stop();

  ModemInput Input() const { return input_; }
  bool BaseLevel() const { return baseLevel_; }
  Clock::time_point BaseTime() const { return baseTime_; }
  bool Level() const;
  bool Running() const;
  std::vector<ModemEdge> EdgesSince(Clock::time_point since) const;
  bool WaitEdgeSince(Clock::time_point since, Deadline deadline, std::stop_token stop = {}) const;
  std::optional<EComPort> Failure() const;
  std::uint64_t Dropped() const;

 private:
  void Record(std::stop_token stop);
  void Add(const ModemEdge& edge);  // mutex_ held

  PortDevice& device_;
  const ModemInput input_;
  bool baseLevel_ = false;
  Clock::time_point baseTime_{};
  ModemCounts seen_;  // recording thread only, after the constructor

  mutable std::mutex mutex_;
  mutable std::condition_variable_any recorded_;
  std::deque<ModemEdge> edges_;  // guarded by mutex_, as are the three below
  bool level_ = false;
  bool running_ = false;
  std::optional<EComPort> failure_;
  std::uint64_t dropped_ = 0;

  std::jthread thread_;  // last
};

}  // namespace dcc
