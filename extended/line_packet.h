// SPDX-License-Identifier: GPL-3.0-or-later
// One extended packet as the station puts it on the line: a packet of two data bytes in
// the line code that every packet of the locomotives named by "L" lines uses
// (EncodeMessage), any longer one by the stretched encoder with a preamble of at least
// 14 "1" bits (NMRA S-9.2's minimum for command stations; more where `minPreamble` asks).
// A request the composer refuses, or a packet no framing can carry (some configuration
// writes to CVs 1000 and above with values above 230, such as CV 1008 = 247 to short 3),
// is refused before anything is sent, with a message for the user; every speed and
// function packet of every address frames (dccline verify --loco-packets).
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <utility>

#include "common/byte_string.h"
#include "packets/compose_packet.h"

namespace dcc::extended {

class LinePacket {
 public:
  static LinePacket Line(ByteString line) { return LinePacket(std::move(line), true); }
  static LinePacket Refused(std::string message) { return LinePacket(std::move(message), false); }

  bool ok() const { return ok_; }
  const ByteString& line() const { return text_; }      // only when ok()
  const std::string& error() const { return text_; }    // only when not ok()

 private:
  LinePacket(std::string text, bool ok) : text_(std::move(text)), ok_(ok) {}
  std::string text_;
  bool ok_;
};

// `minPreamble` below 14 counts as 14; above 30 the stretched encoder refuses.
LinePacket EncodeForLine(const packets::PacketRequest& request, int minPreamble = 14);

}  // namespace dcc::extended
