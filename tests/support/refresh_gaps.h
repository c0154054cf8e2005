// SPDX-License-Identifier: GPL-3.0-or-later
// How long the quick cycle's stored pieces wait between two turns, in line time (bytes),
// over a run of pieces: what the refresh bound of the piece scheduler is checked against.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

#include "cycle/piece_scheduler.h"

namespace dcc::test {

struct RefreshGaps {
  std::size_t longest = 0;       // the most line between two turns of one stored piece
  std::size_t round = 0;         // one round of the stored stream: each stored piece once
  std::size_t largestFresh = 0;  // the longest fresh piece
  std::size_t freshBytes = 0;
  std::size_t storedBytes = 0;
  std::size_t storedPieces = 0;  // different stored pieces seen (by first slot)

  // The bound the scheduler states: a round, the fresh pieces it pays for, one more.
  std::size_t Bound() const { return 2 * round + largestFresh; }
};

inline RefreshGaps MeasureRefreshGaps(const std::vector<Piece>& pieces, std::size_t from = 0) {
  RefreshGaps gaps;
  std::map<int, std::size_t> lastSeen;  // first slot of a stored piece -> line before it
  std::map<int, std::size_t> bytesOf;
  std::size_t line = 0;
  for (std::size_t i = from; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    const std::size_t bytes = LineBytes(p.packets);
    if (p.source == Piece::Source::Fresh) {
      gaps.freshBytes += bytes;
      gaps.largestFresh = std::max(gaps.largestFresh, bytes);
    } else {
      gaps.storedBytes += bytes;
      if (auto seen = lastSeen.find(p.firstSlot); seen != lastSeen.end())
        gaps.longest = std::max(gaps.longest, line - seen->second);
      lastSeen[p.firstSlot] = line;
      bytesOf[p.firstSlot] = bytes;
    }
    line += bytes;
  }
  for (const auto& [slot, bytes] : bytesOf) gaps.round += bytes;
  gaps.storedPieces = lastSeen.size();
  return gaps;
}

}  // namespace dcc::test
