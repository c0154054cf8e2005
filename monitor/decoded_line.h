// SPDX-License-Identifier: GPL-3.0-or-later
// A whole line decoded at once: everything the monitor reports, kept in order. Meant for
// tools and tests that hold the line bytes in memory; live input feeds a LineMonitor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "monitor/line_monitor.h"

namespace dcc {

struct DecodedLine {
  std::vector<DccBit> bits;
  std::vector<Packet> packets;
  std::vector<Trailer> trailers;
  std::vector<Fault> faults;
  MonitorStats stats;

  // The bits as text: '1', '0', and 'E' for a bit error.
  std::string BitText() const;
};

// A sink that keeps every item. Owns its vectors; one thread at a time.
class LineRecorder : public MonitorSink {
 public:
  void OnBit(const DccBit& bit) override { line.bits.push_back(bit); }
  void OnPacket(const Packet& packet) override { line.packets.push_back(packet); }
  void OnTrailer(const Trailer& trailer) override { line.trailers.push_back(trailer); }
  void OnFault(const Fault& fault) override { line.faults.push_back(fault); }

  DecodedLine line;
};

// Decodes `bytes` sent back to back, then ends the input. Throws std::invalid_argument
// for a baud rate that is not a positive finite number.
DecodedLine DecodeLine(std::string_view bytes, double baud = kDefaultBaud);

}  // namespace dcc
