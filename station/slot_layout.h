// SPDX-License-Identifier: GPL-3.0-or-later
// Where the builds put a locomotive's packets in the slot table: groups of nine slots
// hold three locomotives each, their speed packets first, then their group-one packets,
// then their group-two packets, so that two packets of one locomotive always have the
// two packets of its group's other columns between them.
//
//   j-th locomotive (from 1)   speed slot s = 9 * ((j - 1) div 3) + (j - 1) mod 3 + 1
//                              group one s + 3, group two s + 6
//
// Constants and pure functions; any thread.
#pragma once

namespace dcc {

inline constexpr int kSlotsPerGroup = 9;
inline constexpr int kLocosPerGroup = 3;
inline constexpr int kGroupOneOffset = 3;
inline constexpr int kGroupTwoOffset = 6;
// Where the owner of a slot (the locomotive its packet is for) is told: a slot that holds
// no locomotive's packet, such as an idle packet.
inline constexpr int kNoOwner = -1;

// First slot (the speed packet's) of the j-th composed locomotive, j from 1.
constexpr int FirstSlot(int j) {
  return kSlotsPerGroup * ((j - 1) / kLocosPerGroup) + (j - 1) % kLocosPerGroup + 1;
}

static_assert(FirstSlot(1) == 1 && FirstSlot(3) == 3 && FirstSlot(4) == 10 && FirstSlot(6) == 12);

}  // namespace dcc
