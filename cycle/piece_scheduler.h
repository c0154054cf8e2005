// SPDX-License-Identifier: GPL-3.0-or-later
// What the quick cycle sends next: the stored refresh in small pieces, and the fresh
// packets of locomotives a mailbox has just named, in pieces of up to a group, in between.
//
// The stored stream is the slot table of the last stored build, slots 1 to its count
// (slot_layout.h). A stored piece is a third of a group of slots (three packets, one
// of each locomotive of the group, about 19 ms at 19200 baud), so that the cycle polls
// the mailbox every 19 ms and a command waits little for the piece on the wire. The
// pieces are cut at packet boundaries into near-equal parts of a group; a piece never
// crosses a group's end, and after the last slot the refresh starts again at slot 1.
// Since the stored stream is rebuilt at every poll, the place reached is a slot index,
// not a byte offset; a stream that has become shorter than the place reached starts
// again at slot 1.
//
// Fresh packets wait per locomotive: a locomotive named again before its packets went
// out keeps its place and takes the latest packets. A fresh piece carries the first
// waiting locomotives, at most three, laid out as rows of a group of the slot layout:
// their speed packets, then group one, then group two, an idle packet in each column
// without a locomotive, so that a locomotive's packets stay three apart as in the
// stored stream. The speed row always goes; a function row only where a locomotive's
// packet of it differs from the one the scheduler last took for it (or it has none):
// an unchanged function packet is on the track already and the stored refresh, rebuilt
// from the same status, carries it on. So a new speed costs a row of line, not a group.
// Where `slotsPerPiece` is below nine, fewer locomotives go into a fresh piece and the
// idle packets after the last one are left off where they would make it longer, down
// to seven packets for one locomotive with all three rows.
//
// Seams: where a fresh piece meets the refresh, a locomotive's packet could come right
// after one of its own (a fresh piece that ends with it, a stored piece that opens with
// it). A fresh piece then takes its columns in an order that keeps two other packets
// between them, as inside the slot layout; where no order can (fewer than nine slots a
// piece, whose last idle packets are left off), and for a stored piece after a fresh
// one, the piece starts with the idle packets it needs (at most two). Whose a stored
// packet is, the caller tells (the owners beside the stored stream); a fresh one is the
// number it was added under. Seams between two stored pieces are left as the stored
// stream has them.
//
// Fairness, counted in line time (bytes): a fresh piece goes next when locomotives wait
// and at least as many bytes of stored pieces have gone out since the last fresh piece
// as that piece had. So fresh pieces take at most half the line, and with S the line
// time of one round of the stored stream and F that of one fresh piece, a locomotive of
// that stream is sent again at most 2 S + F after it was (its round, the fresh pieces
// paid for by it, and the one before it), as long as no locomotive is added to the
// stream before it meanwhile. A writer that names locomotives at every poll cannot hold
// up the others' refresh by more than that.
//
// Pure: no time, no files, no port. One thread.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <map>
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
  std::vector<int> owners;          // whose each packet is, kNoOwner for idle or unknown
};

// The bytes a piece's packets put on the line: its line time, as fairness counts it.
std::size_t LineBytes(std::span<const ByteString> packets);

class PieceScheduler {
 public:
  struct FreshLoco {
    int number = 0;
    LocoPackets packets;
    bool groupOneChanged = true;  // its function rows go in the fresh piece
    bool groupTwoChanged = true;
  };
  struct State {
    int nextSlot = 1;            // the stored slot the refresh resumes at
    std::size_t storedOwed = 0;  // bytes of stored pieces still due before the next fresh piece
    std::deque<FreshLoco> pending;
    std::map<int, LocoPackets> taken;  // each locomotive's packets as AddFresh last took them
    std::vector<int> tail;             // owners of the last two packets handed out, in line order
    bool tailFresh = false;            // the last piece was a fresh one
  };

  // Stored pieces take a third of a group of slots; slotsPerPiece, from 1 to 9
  // (kSlotsPerGroup, larger values count as nine), is the longest piece, a fresh one,
  // and cuts the stored pieces further where it is below three.
  explicit PieceScheduler(int slotsPerPiece = kSlotsPerGroup);
  PieceScheduler(int slotsPerPiece, State state);  // resumes from `state`

  // The signal starts (again): the refresh from slot 1, nothing waiting, every row of a
  // locomotive's next fresh packets sent.
  void Restart() { state_ = {}; }

  // Drops the fresh packets waiting ("stop all": their speeds are no longer wanted); the
  // place reached in the stored stream and the seams stay.
  void DropWaiting() {
    state_.pending.clear();
    state_.storedOwed = 0;
  }

  // Fresh packets of locomotive `number`, to go out next (coalesced, see above).
  void AddFresh(int number, LocoPackets packets);

  // The next piece; `stored` holds slots 1 to count (stored[0] is slot 1), at least one;
  // `owners`, empty or one for each slot, whose packet each slot holds (kNoOwner: none),
  // the numbers fresh packets are added under.
  Piece Next(std::span<const ByteString> stored, std::span<const int> owners = {});

  const State& state() const { return state_; }
  int SlotsPerPiece() const { return slotsPerPiece_; }

 private:
  Piece NextFresh();
  Piece NextStored(std::span<const ByteString> stored, std::span<const int> owners);
  void KeepSpacing(Piece& piece);
  // Idle packets a packet of `owner` needs before it as the `place`-th of the next piece.
  int Shortfall(int owner, int place) const;
  std::array<int, kLocosPerGroup> Places(int columns) const;

  int slotsPerPiece_;
  int storedSlotsPerPiece_;
  State state_;
};

}  // namespace dcc
