// SPDX-License-Identifier: GPL-3.0-or-later
// The one-shot packets waiting for the line, and where they go into a write.
//
// A burst is a run of packet lines that goes out whole and unbroken: nothing is laid
// between its lines, and no write boundary falls inside it, so a configuration write's
// copies follow one another with no other packet in between. A turnout's burst carries
// its "off" lines too: they go out once the pulse has run, counted in line time from
// the end of the burst's last line, at the first packet boundary at or after that
// moment, whichever write it falls in (a standard stream may last seconds, a piece of
// the quick cycle some 60 ms).
//
// Line time is counted in bytes handed to the port since the signal (re)started: writes
// follow one another on the line without a rest (the transmit reserve), so a byte's
// place in that count is its place in time. A rest (a late event) only lengthens a pulse.
// Where the offsets within a write come from: the lines joined as JoinPacketLines joins
// them (stream_preambles.h), preamble bytes included.
//
// The polling thread (the controller's line thread), one call at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "common/byte_string.h"

namespace dcc {

struct Burst {
  std::vector<ByteString> lines;     // out as soon as a write takes it
  std::vector<ByteString> offLines;  // after the pulse; empty: none
};

class BurstQueue {
 public:
  BurstQueue(long long pulseBytes, int minPreamble);

  void Add(Burst burst);

  // Nothing waiting and no pulse running.
  bool Idle() const { return waiting_.empty() && pulses_.empty(); }

  // The signal starts again: what waits and every running pulse is dropped (the line was
  // off, and a turnout's output with it).
  void Restart();

  // The lines of one write that starts at line byte `start`: waiting bursts first (all
  // when `budgetBytes` is 0, else as many as fit in it, at least one), then `lines`;
  // "off" lines whose pulse has run by then go in between, before the line that would
  // start past their moment.
  std::vector<ByteString> Lay(const std::vector<ByteString>& lines, long long start, std::size_t budgetBytes);

 private:
  struct Pulse {
    long long due;  // line byte at or after which the "off" lines start
    std::vector<ByteString> offLines;
  };

  const long long pulseBytes_;
  const int minPreamble_;
  std::deque<Burst> waiting_;
  std::deque<Pulse> pulses_;  // in order of `due`
};

// How many line bytes (10 bits each at `baud`) last at least `milliseconds`.
long long LineBytesFor(long long milliseconds, unsigned baud);

}  // namespace dcc
