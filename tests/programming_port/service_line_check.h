// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a programming line's events back (from the line's observer or its capture file)
// as a decoder on the track would, through the line monitor, and holds them to the
// service-mode rules of NMRA S-9.2.3: while DTR is high, at least 20 packets before the
// first service-mode packet, every service-mode packet with a preamble of 20 or more,
// each row of identical ones 5 or more long right after 3 or more resets, a write row
// followed by 6 or more resets or writes; no bit error. Frames sent on an opening before
// DTR first rises are counted: there must be none (the frames still leaving after DTR
// falls, before the port closes, go to a booster already disabled).
// One thread; plain values.
#pragma once

#include <string>
#include <vector>

#include "serial/simulated_line.h"

namespace dcc::test {

struct ServiceLineReport {
  int powerCycles = 0;        // DTR rising edges
  int framesBeforeEnable = 0;  // TX on an opening before its DTR rose
  int servicePackets = 0;     // direct-mode packets seen
  int verifyRows = 0;
  int writeRows = 0;
  int shortestServicePreamble = 0;  // 0: none seen
  int bitErrors = 0;
  int brokenPackets = 0;  // abandoned before their end bit
  std::vector<std::string> faults;  // each rule broken, with where
};

ServiceLineReport CheckServiceLine(const std::vector<LineEvent>& events);

// The capture file's lines back as events ("123 TX 5A", "0 OPEN 19200", "77 DTR 1").
std::vector<LineEvent> ReadCaptureEvents(const std::string& file);

}  // namespace dcc::test
