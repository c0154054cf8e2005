// SPDX-License-Identifier: GPL-3.0-or-later
// What the line carries for the extended locomotives (--extended), read from the decoded
// packets that go onto it: the last speed packet of each address and the function groups
// F0..F28. The page shows it as "on the line" beside what the locomotive's file asks for,
// as it shows the station's stored status for the locomotives named by "L" lines.
//
// A speed packet in the 01DCSSSS form says nothing of the decoder's step mode, so it is
// read with the steps of the locomotive's file: in 14 steps SSSS is the speed code, in 28
// steps SSSS and C make the five-bit value v (0 and 1 stop, 2 and 3 emergency stop, 4..31
// the steps 1..28, speed code v - 2). While the last speed packet is of the other form
// than the file's steps (they were just changed), the line carries nothing readable.
//
// Holds at most one entry per address seen (short 1..127, long 0..10239). Window thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "extended/loco_file.h"
#include "monitor/packet_meaning.h"

namespace dcc::web {

class LineLocos {
 public:
  // Takes a decoded packet; everything but a locomotive's speed and functions is ignored.
  // Whether it changed what the line carries for its address.
  bool Take(const PacketMeaning& packet);

  // What the line carries for the locomotive of `file` (its number, form and steps), or
  // nothing before a speed packet in its steps has gone out.
  std::optional<extended::LocoFile> OnLine(const extended::LocoFile& file) const;

 private:
  struct SpeedPacket {
    bool advanced = false;  // 00111111 DSSSSSSS, else 01DCSSSS
    bool forward = true;
    int bits = 0;           // SSSS, or SSSSSSS
    bool fifthBit = false;  // bit 4 of 01DCSSSS: the headlight in 14 steps, C in 28

    friend bool operator==(const SpeedPacket&, const SpeedPacket&) = default;
  };
  struct Seen {
    std::optional<SpeedPacket> speed;  // the last one
    std::uint32_t functions = 0;       // bit n = Fn

    friend bool operator==(const Seen&, const Seen&) = default;
  };

  std::map<std::pair<int, bool>, Seen> seen_;  // (address, long)
};

// The speed code of the 01DCSSSS form in 28 steps (SSSS, then C).
int SpeedCodeOf28(int ssss, bool c);

}  // namespace dcc::web
