// What the quick cycle sends next: the stored refresh in pieces of at most one group of
// slots, and the fresh packets of locomotives a mailbox has just named, in between.
//
// The stored stream is the slot table of the last stored build, slots 1 to its count
// (slot_layout.h). A stored piece runs from the slot reached to the end of its group,
// or to the next cut where a group is longer than `slotsPerPiece` (the group is then cut
// into near-equal parts at packet boundaries); it never crosses a group's end, and after
// the last slot the refresh starts again at slot 1. Since the stored stream is rebuilt
// at every poll, the place reached is a slot index, not a byte offset; a stream that
// has become shorter than the place reached starts again at slot 1.
//
// Fresh packets wait per locomotive: a locomotive named again before its packets went
// out keeps its place and takes the latest packets. A fresh piece carries the first
// waiting locomotives, at most three, laid out as a group of the slot layout: their
// speed packets, then group one, then group two, an idle packet in each column without
// a locomotive, so that a locomotive's packets stay three apart as in the stored stream.
// Where `slotsPerPiece` is below nine, fewer locomotives go into a fresh piece and the
// idle packets after the last one are left off, down to seven packets for one.
//
// Order: a fresh piece goes next when locomotives wait, unless the piece before was a
// fresh one; so at least one stored piece goes out between two fresh pieces, and a
// writer that names locomotives at every poll cannot hold up the others' refresh. With
// G stored pieces in one round of the stored stream, a locomotive of that stream is
// sent again at most 2 G pieces after it was (G stored pieces, each after at most one
// fresh one), as long as no locomotive is added to the stream before it meanwhile.
//
// Pure: no time, no files, no port. One thread.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

#include "common/byte_string.h"
#include "station/loco_packets.h"
#include "station/slot_layout.h"

namespace dcc {

struct Piece {
  enum class Source { Stored, Fresh };
  Source source = Source::Stored;
  int firstSlot = 0;                // Stored: the packets are slots firstSlot, firstSlot + 1, ...
  std::vector<int> locos;           // Fresh: the locomotives it carries, in column order
  std::vector<ByteString> packets;  // in line order
};

class PieceScheduler {
 public:
  struct FreshLoco {
    int number = 0;
    LocoPackets packets;
  };
  struct State {
    int nextSlot = 1;           // the stored slot the refresh resumes at
    bool lastWasFresh = false;  // the piece before was a fresh one
    std::deque<FreshLoco> pending;
  };

  // slotsPerPiece from 1 to 9 (kSlotsPerGroup); larger values count as nine.
  explicit PieceScheduler(int slotsPerPiece = kSlotsPerGroup);
  PieceScheduler(int slotsPerPiece, State state);  // resumes from `state`

  // The signal starts (again): the refresh from slot 1, nothing waiting.
  void Restart() { state_ = {}; }

  // Fresh packets of locomotive `number`, to go out next (coalesced, see above).
  void AddFresh(int number, LocoPackets packets);

  // The next piece; `stored` holds slots 1 to count (stored[0] is slot 1), at least one.
  Piece Next(std::span<const ByteString> stored);

  const State& state() const { return state_; }
  int SlotsPerPiece() const { return slotsPerPiece_; }

 private:
  Piece NextFresh();
  Piece NextStored(std::span<const ByteString> stored);

  int slotsPerPiece_;
  State state_;
};

}  // namespace dcc
