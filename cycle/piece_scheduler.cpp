#include "cycle/piece_scheduler.h"

#include <algorithm>
#include <utility>

#include "encoder/fixed_lines.h"

namespace dcc {
namespace {

constexpr int kRows = 3;  // speed, group one, group two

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

Piece PieceScheduler::Next(std::span<const ByteString> stored) {
  if (!state_.pending.empty() && state_.storedOwed == 0) {
    Piece piece = NextFresh();
    state_.storedOwed = LineBytes(piece.packets);
    return piece;
  }
  // Empty lines (which fill a group up to its end) make no piece of their own.
  Piece piece = NextStored(stored);
  for (std::size_t tries = stored.size(); LineBytes(piece.packets) == 0 && tries > 0; --tries) piece = NextStored(stored);
  state_.storedOwed -= std::min(state_.storedOwed, LineBytes(piece.packets));
  return piece;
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
  for (int row : rows) {
    for (int c = 0; c < kLocosPerGroup; ++c) {
      const bool tail = c >= columns && row == rows.back();
      if (tail && static_cast<int>(piece.packets.size()) >= slotsPerPiece_) break;  // no room for it
      piece.packets.push_back(c < columns ? Row(waiting(c).packets, row) : IdlePacketLine);
    }
  }
  state_.pending.erase(state_.pending.begin(), state_.pending.begin() + columns);
  return piece;
}

Piece PieceScheduler::NextStored(std::span<const ByteString> stored) {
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
  state_.nextSlot = groupStart + end;
  return piece;
}

}  // namespace dcc
