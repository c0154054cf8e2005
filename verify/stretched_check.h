// SPDX-License-Identifier: GPL-3.0-or-later
// Stretched encode-and-check: encodes a packet with EncodeStretched, reads the line back
// through the line monitor (framing and NMRA timing alone) and judges it.
//
// A stretched line is exact when the monitor reads it without a fault as one packet with
// the data bytes and their error byte, and its bits are: at least the asked-for number of
// "1" bits, the packet's bits (start bit to end bit), then fewer than five "1" bits (those
// that complete the last frame); every "1" half one line bit, every "0" half two line bits
// or more and inside the decoder band of NMRA S-9.1. A packet the encoder finds no
// framing for is searched exhaustively (framing_search.h) to confirm that none exists.
//
// Ownership and threads: a StretchedChecker owns its monitor and buffers; one thread at a
// time uses it (give each thread its own). Failures of the encoder are results.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/byte_string.h"
#include "monitor/line_monitor.h"

namespace dcc {

struct StretchedCheck {
  enum class Outcome {
    Exact,      // see above
    Inexact,    // encoded, but the line does not carry the packet as it should; `fault` says how
    NoFraming,  // the encoder found no framing, and the exhaustive search confirms it
    FramingMissed,  // the encoder found no framing, but the exhaustive search finds one
    Refused,    // the encoder refused the input (length, preamble)
  };
  Outcome outcome = Outcome::Inexact;
  ByteString line;
  int preamble = 0;               // "1" bits before the packet start bit
  int trailingOnes = 0;           // "1" bits after the end bit
  double longestZeroHalfUs = 0;   // of the packet, as the monitor measured it
  std::string fault;              // Inexact: the first departure; otherwise the encoder's message
};

class StretchedChecker {
 public:
  StretchedChecker();
  ~StretchedChecker();
  StretchedChecker(const StretchedChecker&) = delete;
  StretchedChecker& operator=(const StretchedChecker&) = delete;

  StretchedCheck Check(std::span<const std::uint8_t> data, int minPreamble);
  // Judges `line` as the stretched encoding of `data`, as Check does after encoding.
  StretchedCheck Judge(std::span<const std::uint8_t> data, int minPreamble, ByteString line);

 private:
  class Recorder;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<LineMonitor> monitor_;
};

}  // namespace dcc
