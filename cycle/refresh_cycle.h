// SPDX-License-Identifier: GPL-3.0-or-later
// The refresh cycle: what the controller hands the port at the start, at "Notaus-Reset"
// and at each transmit-empty event, in one of two forms.
//
// Whole streams (the standard cycle). Each event queues TrackStream, the stream the
// previous poll built, and then polls, so that the poll's file work runs while that
// stream is on the wire. A mailbox reaches the line one to two streams after it is
// written: with 99 locomotives, two to four seconds.
//
// Pieces (the quick cycle, --quick-cycle). Each event first polls (PollCommands as it
// is) and then queues the next piece that PieceScheduler (piece_scheduler.h) chooses: a
// third of a group of the stored stream (three packets), or the fresh packets of the
// locomotives that a poll's mailbox has just named (up to a group). So a mailbox reaches
// the line within the piece queued after the poll that reads it, whatever the number of
// locomotives, and "Notaus" stops the signal at that poll. After a poll whose build
// was a fresh one, the cycle reads the packets of the locomotives it composed out of
// the slots that build wrote, and rebuilds the stored stream from every locomotive's
// latest status (CollectStored), so that the stored pieces never send a status older
// than the one just sent; the stored pieces come from a copy of the last stored build
// that completed. Every piece is joined on its own (JoinPacketLines), so a long
// preamble holds across every seam. Without mailboxes the pieces carry the packets of
// the stored stream in its order, one round after the other.
//
// Failures. A failing poll (or the stored rebuild after a fresh one) does not stop the
// cycle: the piece is queued all the same, from what the last completed builds left,
// and the failure is thrown afterwards, as the standard cycle's poll failure is thrown
// after its write. A failing queue call throws at once. At the start and the reset a
// failing poll ends the start before anything is written, in both forms; a failing
// stored rebuild there is left to the first event's poll, which meets and reports it.
//
// Extended decoders (--extended, Options::extended set). The extended locomotives'
// refresh lines (extended_fleet.h: two to a group of nine slots) follow the slots of the
// specified locomotives, from the next group boundary on (empty lines, which add nothing
// to the line, fill the specified part's last group), in the standard stream and in the
// quick cycle's stored stream alike, so that a stored piece carries either specified or
// extended locomotives (a piece of nothing but filling lines is passed over). Extended locomotives a poll has read go into a fresh piece as
// specified ones do (kExtendedPieceKey + N). One-shot bursts go first into the next
// stream, or the next piece (as many as fit in the time of one group of slots, at least
// one; the rest into the pieces after it), and a turnout's "off" burst where its pulse
// has run out by line time (burst_queue.h). The rounds that choose the high function
// group count streams, or passes of the quick cycle over its stored stream. While the
// extended side is idle (no extended locomotive, nothing waiting) the cycle hands the
// port exactly what it would without it.
//
// Stop all (StopAll). The broadcast emergency stop (address 0, instruction 01DC0001: the
// message 00 41), three times, goes onto the line next: in the quick cycle as the next
// piece, before that event's poll, so it follows the piece on the wire within one piece;
// in the standard cycle, where the stream on the wire can last seconds, at the head of
// the next stream (the controller cuts the signal there as the emergency stop does, so
// that is the stream of "Notaus-Reset"); while the signal is stopped, at the head of the
// write of the reset. From StopAll on, every locomotive's speed packets are held at the
// emergency stop, direction kept (station_core.h and extended_fleet.h, "Held speeds"):
// the stored stream is built again with them at once and the fresh packets waiting are
// dropped, so no packet with an older moving speed follows the broadcast, until
// EndStopAllHold says the files hold the stop; then each locomotive is sent as its files
// say from the poll that reads them. Without StopAll nothing of this runs.
//
// Owns nothing but its scheduler and copies; holds the core, which must outlive it. One
// thread, the controller's line thread.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "common/byte_string.h"
#include "cycle/piece_scheduler.h"
#include "extended_station/extended_station.h"
#include "station/station_core.h"

namespace dcc {

class RefreshCycle {
 public:
  // Hands bytes to the port: the synchronous write at the start, the asynchronous one
  // at an event.
  using Write = std::function<void(const ByteString&)>;

  struct Options {
    bool quick = false;
    int minPreamble = 0;                // as the core joins its streams (stream_preambles.h)
    int slotsPerPiece = kSlotsPerGroup;  // the longest piece: SlotsPerPiece below
    ExtendedStation* extended = nullptr;  // --extended; must outlive the cycle
  };

  RefreshCycle(StationCore& core, Options options);

  // The start and "Notaus-Reset": one poll, then `write` with the first stream or piece.
  // A poll that runs the emergency stop still writes (which then fails on the closed port).
  void Start(const Write& write);

  // One transmit-empty event. `stopped` says whether the poll has run the emergency stop;
  // the quick cycle then queues nothing more.
  void TransmitEvent(const Write& write, const std::function<bool()>& stopped);

  // Stop all (see above): the broadcast next, the speeds held. Failure: the stored
  // build's (a stored status that does not compose); the broadcast and the hold stand.
  void StopAll();
  // The files hold the stop (or writing them has ended): one StopAll's hold ends.
  void EndStopAllHold();
  bool BroadcastDue() const { return broadcastDue_; }

  bool Quick() const { return options_.quick; }
  const Piece& LastPiece() const { return lastPiece_; }  // quick cycle: the piece last handed over
  unsigned long long Pieces() const { return pieces_; }  // quick cycle: pieces handed over so far
  std::chrono::nanoseconds LastPollTime() const { return pollTime_; }

 private:
  void Poll();
  void TakeBuilds(unsigned long long buildsBefore);
  void TakeCoreBuilds();
  ByteString NextPiece();
  const ByteString& StandardStream();  // TrackStream, or composed_ with the extended lines
  std::vector<ByteString> WithExtended(std::vector<ByteString> lines) const;
  std::vector<int> WithExtendedOwners(std::vector<int> owners) const;  // whose each of those lines is
  void TakeStored(std::size_t count);
  void Hand(const Write& write, const ByteString& bytes);  // with the broadcast stop first when due

  StationCore& core_;
  const Options options_;
  PieceScheduler scheduler_;
  std::vector<ByteString> stored_;  // slots 1 to count of the last stored build
  std::vector<int> storedOwners_;   // whose packet each of those slots holds
  Piece lastPiece_;
  unsigned long long pieces_ = 0;
  std::chrono::nanoseconds pollTime_{0};
  long long lineBytes_ = 0;           // handed to the port since the signal (re)started
  unsigned long long round_ = 0;      // streams, or passes over the stored stream
  std::size_t burstBudget_ = 0;       // bytes of one group of slots: one-shots per piece
  ByteString composed_;               // the last standard stream with extended lines
  ByteString broadcast_;              // the broadcast emergency stop, three times, joined
  bool broadcastDue_ = false;         // StopAll asked, not yet handed to the port
};

// The broadcast emergency stop to every locomotive, as a message: address 0, 01DC0001.
inline const ByteString kBroadcastStopMessage{'\x00', '\x41'};
inline constexpr int kBroadcastStopCopies = 3;

// How many slots the longest piece (a fresh one) takes so that it lasts no longer than
// one group of nine slots on the standard line (19200 baud, preambles as encoded): nine
// there, fewer where a slower rate or a longer preamble makes a group longer. Pure.
int SlotsPerPiece(unsigned baud, int minPreamble);

}  // namespace dcc
