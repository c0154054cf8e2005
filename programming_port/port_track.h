// SPDX-License-Identifier: GPL-3.0-or-later
// PortTrack: the programming track on a serial port of its own (ProgrammingTrack,
// programming/programming_track.h): the service-mode packets on its transmit line, the
// booster's enable line, the current detector on one of its modem inputs.
//
// Wiring. The booster of the programming track follows the transmit line and is enabled
// by DTR: DTR high = track powered, low = track off (and the booster's output open). The
// detector's output goes to the input chosen (CTS by default, or DSR or DCD) and is high
// (asserted, the RS-232 positive level) while the decoder draws current; `InvertAck`
// takes a detector that pulls it low instead. The booster must limit its current (some
// 250 mA): a decoder on the programming track is often one just wired, wired wrong.
//
// Principles of operation
//   Power. PowerOn opens the port (at the line settings given: those of the main port),
//   with DTR low, starts the modem watch on the detector's input and raises DTR just
//   before the first bytes go out; PowerOff drops DTR, then closes the port, which
//   discards what is still queued. So the enable line is high only while an operation
//   runs or the power is held, and the track is never "powered off" by merely stopping
//   the signal. Between operations the port is closed: a port that vanished shows at the
//   next operation, with the port's own message.
//   Send writes ahead (TComPort::WriteAhead): it returns once no more than `Queued` of
//   line time is left in the driver's queue, so the operation's next packets follow
//   without a rest. The end times are computed from the bytes: the end of what was
//   queued before (or now, when the line had run dry) plus the frames at the port's rate.
//   Detector sleeps until `until` plus `Settle` (the port's report of an edge comes that
//   much late at most: the simulated line makes its events visible within 2 ms, a 16550
//   wakes the watch at once), then hands over the level at `from` and the edges in
//   [from, until) from the watch, with `InvertAck` applied.
//
// Interface summary
//   PortTrack(settings)   nothing opened yet
//   the ProgrammingTrack calls
//
// Threads: one thread calls it (the programming thread): the TComPort is opened, used and
// closed there and never sees the main line's thread; the modem watch records on a thread
// of its own. The port is opened with no events, so it posts nothing to the thread (which
// runs no Qt event loop). Failures: the port's EComPort texts, as TrackResult failures.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "programming/programming_track.h"
#include "serial/com_port.h"
#include "serial/modem_inputs.h"

namespace dcc::programming_port {

struct PortTrackSettings {
  std::string Port;             // as --prog-port names it: a device, COMn or "sim"
  PortBackends Backends;        // Sim: the simulated programming line
  TBaudRate BaudRate = TBaudRate::br19200;  // the main port's
  ModemInput Ack = ModemInput::Cts;
  bool InvertAck = false;
  std::chrono::milliseconds Queued{25};
  std::chrono::milliseconds Settle{4};
};

class PortTrack : public programming::ProgrammingTrack {
 public:
  using Clock = programming::Clock;

  explicit PortTrack(PortTrackSettings settings);
  ~PortTrack() override;
  PortTrack(const PortTrack&) = delete;
  PortTrack& operator=(const PortTrack&) = delete;

  programming::TrackResult<programming::Powered> PowerOn() override;
  void PowerOff() override;
  programming::TrackResult<std::vector<Clock::time_point>> Send(const ByteString& line, int count) override;
  programming::TrackResult<programming::DetectorTrace> Detector(Clock::time_point from,
                                                               Clock::time_point until) override;

 private:
  const PortTrackSettings settings_;
  TComPort port_;
  std::shared_ptr<const ModemWatch> watch_;  // of the current opening
  bool enabled_ = false;                     // DTR high
  std::chrono::nanoseconds frame_;           // one serial frame at the port's rate
  Clock::time_point lineEnd_{};              // the end of what was queued last
};

}  // namespace dcc::programming_port
