// SPDX-License-Identifier: GPL-3.0-or-later
// The extended locomotives: those named by "Dcc N" lines, each with the state its file
// DccN.txt gave at its last good read, and the packet lines of its refresh.
//
// A "Dcc N" line reads DccN.txt under the station's file rules (an exclusive
// non-blocking flock, at most kLocoFileLimit bytes, shown in LokSMemo) and
// extended/loco_file.h's layout. A file that is missing, locked, too large or malformed,
// or whose packets cannot be framed, is reported and changes nothing: the locomotive
// keeps what it had, and a new one stays out. So does a locomotive that would be one
// more than kMaxExtendedLocos, and one whose short address a specified locomotive
// (named by an "L" line, ever) holds: Sweep takes such a locomotive out at every poll,
// with a message, since the specified one wins.
//
// The refresh, in ascending number, two locomotives to a group of nine lines (the
// layout of slot_layout.h with two columns; an idle packet in the column of a missing
// second locomotive, so that two packets of one locomotive always have one between):
//   speed a, speed b, F0-F4 a, F0-F4 b, F5-F8 a, F5-F8 b, high a, high b, (empty line)
// "high" is F9-F12 in rounds 0, 3, 6, ..., F13-F20 in rounds 1, 4, ..., F21-F28 in
// rounds 2, 5, ...: each of these three every third refresh. A read that changes one of
// them (or a new locomotive: all three) hands its packet back to go out at once. The
// empty line adds nothing to the line; it keeps each group at nine slots.
//
// Held speeds ("stop all", as station_core.h holds the specified ones): HoldSpeeds sends
// every locomotive's speed packet as an emergency stop (direction kept; in 14 steps the
// headlight too), also of one named while a hold is open, until EndHold has ended every
// hold begun; from then on a locomotive whose file a "Dcc N" line reads is sent as the
// file says, and one not read yet stays held. Its file's state (Find) stays as read.
//
// The polling thread (the controller's line thread), one call at a time.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/byte_string.h"
#include "extended/loco_file.h"
#include "station/loco_packets.h"
#include "station/text_boxes.h"

namespace dcc {

inline constexpr std::size_t kExtendedGroupLines = 9;
inline constexpr int kExtendedLocosPerGroup = 2;
inline constexpr int kHighFunctionGroups = 3;  // F9-F12, F13-F20, F21-F28

struct ExtendedLoco {
  extended::LocoFile file;
  LocoPackets packets;  // speed, F0-F4, F5-F8: every refresh
  std::array<ByteString, kHighFunctionGroups> high;
  bool speedHeld = false;  // packets.speed is the emergency stop, whatever file.speedCode says
};

class ExtendedFleet {
 public:
  using Report = std::function<void(const std::string& message)>;
  using Specified = std::function<bool(int number)>;  // short `number` belongs to an "L" locomotive

  ExtendedFleet(TextBoxes& boxes, int minPreamble, Report report);

  // A "Dcc N" line: reads DccN.txt. True when the locomotive now has the file's state;
  // `immediate` gets the packets of the high function groups that changed.
  bool Name(int number, const Specified& specified, std::vector<ByteString>& immediate);

  // Takes out every locomotive whose short address a specified one holds, with a message.
  void Sweep(const Specified& specified);

  const ExtendedLoco* Find(int number) const;
  bool empty() const { return locos_.empty(); }
  std::size_t size() const { return locos_.size(); }

  // The refresh lines of round `round` (see above); empty without locomotives.
  std::vector<ByteString> RefreshLines(unsigned long long round) const;
  // The number of the locomotive each of those lines is for, kNoOwner for an idle or empty one.
  std::vector<int> RefreshOwners() const;

  // Held speeds, see above. EndHold without a hold open does nothing.
  void HoldSpeeds();
  void EndHold();

 private:
  bool Conflicts(const extended::LocoFile& file, const Specified& specified) const;

  TextBoxes& boxes_;
  const int minPreamble_;
  Report report_;
  std::map<int, ExtendedLoco> locos_;
  int holdsOpen_ = 0;  // HoldSpeeds not yet ended by EndHold
};

// The message for an extended locomotive that a specified one displaces.
std::string ConflictMessage(int number);

}  // namespace dcc
