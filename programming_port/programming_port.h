// SPDX-License-Identifier: GPL-3.0-or-later
// ProgrammingPort: the programming track of a running station (--prog-port), put
// together: the port-backed track (port_track.h) and the programming thread that runs
// the operations on it (programming/programming_thread.h); with --prog-port sim also a
// second simulated line of its own with a simulated decoder on it (sim_decoder/), its
// capture file (--prog-capture) and an observer for its monitor (--prog-monitor).
//
// Interface summary
//   ProgrammingPort(settings)  makes everything; nothing is opened before the first
//                              operation (the thread powers the track for each)
//   Thread                     where the front ends submit requests
//   Line, Decoder              the simulated line and decoder (--prog-port sim), or null
//
// Threads: made and destroyed on one thread (main); Thread() is used from any thread
// (its callbacks come on the programming thread). Destruction ends the operation under
// way, answers what waits (kProgrammingStopped), powers the track off, then lets the
// port, the decoder and the line go in that order.
// Failures: the constructor throws std::system_error when the capture file cannot be
// made.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "programming/programming_thread.h"
#include "programming_port/port_track.h"
#include "serial/simulated_line.h"
#include "sim_decoder/simulated_decoder.h"

namespace dcc::programming_port {

struct ProgrammingPortSettings {
  std::string Port;  // a device, COMn, or "sim"
  TBaudRate BaudRate = TBaudRate::br19200;
  ModemInput Ack = ModemInput::Cts;
  bool InvertAck = false;
  // --prog-port sim only:
  std::filesystem::path Capture;            // empty: none
  SimulatedLine::Observer Monitor;          // every event of the programming line; none: no monitor
  sim::Behaviour Decoder = sim::Behaviour::Normal;
};

class ProgrammingPort {
 public:
  explicit ProgrammingPort(ProgrammingPortSettings settings);
  ~ProgrammingPort();
  ProgrammingPort(const ProgrammingPort&) = delete;
  ProgrammingPort& operator=(const ProgrammingPort&) = delete;

  programming::ProgrammingThread& Thread() { return *thread_; }
  SimulatedLine* Line() { return line_.get(); }
  sim::SimulatedDecoder* Decoder() { return decoder_.get(); }

 private:
  std::unique_ptr<SimulatedLine> line_;
  std::unique_ptr<sim::SimulatedDecoder> decoder_;
  std::unique_ptr<PortTrack> track_;
  std::unique_ptr<programming::ProgrammingThread> thread_;  // last: goes first
};

}  // namespace dcc::programming_port
