// SPDX-License-Identifier: GPL-3.0-or-later
// The --monitor output: the simulated line decoded live, one line of text per item.
//
//   <seconds since the line began>  <what>
//      0.000812  line opened at 9600 baud
//      0.061245  DTR high
//      0.070113  preamble 10  idle
//      0.123980  preamble 11  loco 7 speed: forward, step 4, light on
//      9.870021  summary: 1520 packets (0 invalid), 0 bit errors, preambles 10 to 14;
//                "1" halves 52.08 to 52.08 us: inside the decoder band 52-64 us, below
//                the command-station band 55-61 us (--baud 16457 or 17241 gives that
//                band); "0" halves ...
//
// Packets are decoded by the line monitor from the bytes and their start times, at the
// rate the line was opened or last set to, as a decoder on the track would see them, and
// shown with their preamble ("1" bits before the start bit) and meaning; a packet whose
// error byte does not check says so. Bit errors, broken packets and skipped bits are
// shown too, and so are the line's own events (open, close, baud rate, DTR, RTS). When
// the line closes, changes its rate or the printer ends, one summary line (on one line
// of output) tells the packets and faults, the shortest and longest preamble, and the
// shortest and longest "1" and "0" half-bit with where they lie against the decoder
// band and the command-station band of NMRA S-9.1, and the option that gives the
// command-station band where one does. It is information, not a verdict: the standard
// line's "1" halves lie in the decoder band only.
//
// Threads. Take is the line's observer: it runs on the line's threads with the line's
// mutex held, so it only queues the event. A thread of the printer's own decodes and
// writes, so a slow reader of the output never holds up the line. The destructor stops
// that thread after it has printed everything taken, the last packet included.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "serial/simulated_line.h"

namespace dcc {

class LinePrinter {
 public:
  // `prefix` starts every line ("prog " for the programming line beside the main one).
  explicit LinePrinter(std::FILE* out, std::string prefix = {});
  ~LinePrinter();
  LinePrinter(const LinePrinter&) = delete;
  LinePrinter& operator=(const LinePrinter&) = delete;

  // Any thread; quick.
  void Take(const LineEvent& event);

 private:
  void Run(std::stop_token stop);

  std::FILE* const out_;
  const std::string prefix_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<LineEvent> pending_;  // guarded by mutex_

  std::jthread thread_;  // last: started after everything it uses
};

}  // namespace dcc
