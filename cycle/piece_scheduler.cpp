// SPDX-License-Identifier: GPL-3.0-or-later
#include "cycle/piece_scheduler.h"

#include <algorithm>
#include <array>
#include <utility>

#include "encoder/fixed_lines.h"

namespace dcc {
namespace {

constexpr int kRows = 3;      // speed, group one, group two
constexpr int kBetween = 2;   // packets between two of one locomotive, as in a group

const ByteString& Row(const LocoPackets& packets, int row) {
  switch (row) {
    case 0:
      return packets.speed;
    case 1:
      return packets.group_one;
    default:
      return packets.group_two;
  }
}

}  // namespace

std::size_t LineBytes(std::span<const ByteString> packets) {
  std::size_t bytes = 0;
  for (const ByteString& p : packets) bytes += p.size();
  return bytes;
}

PieceScheduler::PieceScheduler(int slotsPerPiece) : PieceScheduler(slotsPerPiece, State{}) {}

PieceScheduler::PieceScheduler(int slotsPerPiece, State state)
    : slotsPerPiece_(std::clamp(slotsPerPiece, 1, kSlotsPerGroup)),
      storedSlotsPerPiece_(std::min(slotsPerPiece_, kSlotsPerGroup / kRows)),
      state_(std::move(state)) {}

void PieceScheduler::AddFresh(int number, LocoPackets packets) {
  bool groupOneChanged = true;
  bool groupTwoChanged = true;
  if (auto known = state_.taken.find(number); known != state_.taken.end()) {
    groupOneChanged = known->second.group_one != packets.group_one;
    groupTwoChanged = known->second.group_two != packets.group_two;
  }
  state_.taken[number] = packets;
  for (FreshLoco& waiting : state_.pending) {
    if (waiting.number == number) {  // a change still waiting keeps its row
      waiting.packets = std::move(packets);
      waiting.groupOneChanged = waiting.groupOneChanged || groupOneChanged;
      waiting.groupTwoChanged = waiting.groupTwoChanged || groupTwoChanged;
      return;
    }
  }
  state_.pending.push_back({number, std::move(packets), groupOneChanged, groupTwoChanged});
}

Piece PieceScheduler::Next(std::span<const ByteString> stored, std::span<const int> owners) {
  if (!state_.pending.empty() && state_.storedOwed == 0) {
    Piece piece = NextFresh();
    KeepSpacing(piece);
    state_.storedOwed = LineBytes(piece.packets);
    return piece;
  }
  // Empty lines (which fill a group up to its end) make no piece of their own.
  Piece piece = NextStored(stored, owners);
  for (std::size_t tries = stored.size(); LineBytes(piece.packets) == 0 && tries > 0; --tries)
    piece = NextStored(stored, owners);
  KeepSpacing(piece);
  state_.storedOwed -= std::min(state_.storedOwed, LineBytes(piece.packets));
  return piece;
}

int PieceScheduler::Shortfall(int owner, int place) const {
  int missing = 0;
  for (std::size_t j = 0; owner != kNoOwner && j < state_.tail.size(); ++j) {  // j packets before the seam
    if (state_.tail[state_.tail.size() - 1 - j] == owner) missing = std::max(missing, kBetween - place - static_cast<int>(j));
  }
  return missing;
}

void PieceScheduler::KeepSpacing(Piece& piece) {
  const bool fresh = piece.source == Piece::Source::Fresh;
  if (fresh || state_.tailFresh) {
    int idles = 0;
    int place = 0;  // packets of this piece before the one looked at
    for (std::size_t at = 0; at < piece.packets.size() && place < kBetween; ++at) {
      if (piece.packets[at].empty()) continue;
      idles = std::max(idles, Shortfall(piece.owners[at], place++));
    }
    piece.packets.insert(piece.packets.begin(), static_cast<std::size_t>(idles), IdlePacketLine);
    piece.owners.insert(piece.owners.begin(), static_cast<std::size_t>(idles), kNoOwner);
  }
  state_.tailFresh = fresh;
  for (std::size_t at = 0; at < piece.packets.size(); ++at) {
    if (piece.packets[at].empty()) continue;
    state_.tail.push_back(piece.owners[at]);
    if (static_cast<int>(state_.tail.size()) > kBetween) state_.tail.erase(state_.tail.begin());
  }
}

Piece PieceScheduler::NextFresh() {
  const auto waiting = [this](int c) -> const FreshLoco& { return state_.pending[static_cast<std::size_t>(c)]; };
  const auto rowsFor = [&](int columns) {  // speed, and the function rows that changed
    std::vector<int> rows{0};
    for (int row = 1; row < kRows; ++row) {
      for (int c = 0; c < columns; ++c) {
        if (row == 1 ? waiting(c).groupOneChanged : waiting(c).groupTwoChanged) {
          rows.push_back(row);
          break;
        }
      }
    }
    return rows;
  };
  // With all three rows, seven packets carry one locomotive with its spacing and each
  // further column adds one.
  const int candidates = std::min(static_cast<int>(state_.pending.size()), kLocosPerGroup);
  const auto fullRows = static_cast<int>(rowsFor(candidates).size()) - 1;
  const int columns = std::min(candidates, std::max(1, slotsPerPiece_ - fullRows * kLocosPerGroup));
  const std::vector<int> rows = rowsFor(columns);
  Piece piece;
  piece.source = Piece::Source::Fresh;
  for (int c = 0; c < columns; ++c) piece.locos.push_back(waiting(c).number);
  const std::array<int, kLocosPerGroup> place = Places(columns);
  for (int row : rows) {
    for (const int c : place) {
      const bool tail = c == kNoOwner && row == rows.back();
      if (tail && static_cast<int>(piece.packets.size()) >= slotsPerPiece_) break;  // no room for it
      piece.packets.push_back(c != kNoOwner ? Row(waiting(c).packets, row) : IdlePacketLine);
      piece.owners.push_back(c != kNoOwner ? waiting(c).number : kNoOwner);
    }
  }
  state_.pending.erase(state_.pending.begin(), state_.pending.begin() + columns);
  return piece;
}

// Which of the first `columns` waiting locomotives each column of the group takes
// (kNoOwner: an idle column): of the orders that keep two packets between a locomotive's
// last packet before the seam and its first in the piece, the one with the locomotives
// earliest, their own order first. Where none does, or the piece may drop idle packets
// at its end (fewer than nine slots a piece), their order, and KeepSpacing adds idle
// packets before it.
std::array<int, kLocosPerGroup> PieceScheduler::Places(int columns) const {
  std::array<int, kLocosPerGroup> place{};
  for (int c = 0; c < kLocosPerGroup; ++c) place[static_cast<std::size_t>(c)] = c < columns ? c : kNoOwner;
  const auto fits = [&](const std::array<int, kLocosPerGroup>& order) {
    for (int at = 0; at < kLocosPerGroup; ++at) {
      const int c = order[static_cast<std::size_t>(at)];
      if (c != kNoOwner && Shortfall(state_.pending[static_cast<std::size_t>(c)].number, at) > 0) return false;
    }
    return true;
  };
  if (slotsPerPiece_ < kSlotsPerGroup || fits(place)) return place;
  const auto lateness = [](const std::array<int, kLocosPerGroup>& order) {
    int sum = 0;
    for (int at = 0; at < kLocosPerGroup; ++at) sum += order[static_cast<std::size_t>(at)] != kNoOwner ? at : 0;
    return sum;
  };
  std::array<int, kLocosPerGroup> order = place;
  std::array<int, kLocosPerGroup> chosen = place;
  std::sort(order.begin(), order.end());
  do {
    if (fits(order) && (chosen == place || lateness(order) < lateness(chosen))) chosen = order;
  } while (std::next_permutation(order.begin(), order.end()));
  return chosen;
}

Piece PieceScheduler::NextStored(std::span<const ByteString> stored, std::span<const int> owners) {
  const int count = static_cast<int>(stored.size());
  if (state_.nextSlot < 1 || state_.nextSlot > count) state_.nextSlot = 1;
  const int groupStart = (state_.nextSlot - 1) / kSlotsPerGroup * kSlotsPerGroup + 1;
  const int groupSize = std::min(kSlotsPerGroup, count - groupStart + 1);
  const int parts = (groupSize + storedSlotsPerPiece_ - 1) / storedSlotsPerPiece_;
  const int offset = state_.nextSlot - groupStart;
  int end = groupSize;  // the first cut after the place reached, as an offset in the group
  for (int i = 1; i <= parts; ++i) {
    if (i * groupSize / parts > offset) {
      end = i * groupSize / parts;
      break;
    }
  }
  Piece piece;
  piece.source = Piece::Source::Stored;
  piece.firstSlot = state_.nextSlot;
  const auto first = stored.begin() + (state_.nextSlot - 1);
  piece.packets.assign(first, first + (end - offset));
  if (owners.size() == stored.size()) {
    const auto from = owners.begin() + (state_.nextSlot - 1);
    piece.owners.assign(from, from + (end - offset));
  } else {
    piece.owners.assign(piece.packets.size(), kNoOwner);
  }
  state_.nextSlot = groupStart + end;
  return piece;
}

}  // namespace dcc
