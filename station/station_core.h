// SPDX-License-Identifier: GPL-3.0-or-later
// The station core: the command mailbox, the locomotive files, the packets and the
// refresh schedule, without window or port.
//
// Principles of operation. Once per refresh cycle the controller calls PollCommands. A
// poll reads the mailbox "aktuell.txt" in the working directory. A mailbox of two or
// more lines is examined line by line: "Notaus" runs the emergency stop, a line "Lok07"
// names locomotive 7. The speed and function files of the named locomotives are then
// read into status lines (CollectFresh), and their packets are laid into the slots and
// joined into TrackStream (BuildStreamFresh). A mailbox of fewer lines (the marker,
// above all) is not examined, except that a lone "Notaus" still stops the signal; the
// stream is then rebuilt from the stored status of every locomotive ever named
// (CollectStored, BuildStreamStored). Last, the mailbox is rewritten with the marker
// "Lok 3", unless it has changed since this poll read it. The controller writes
// TrackStream to the port.
//
// Bounds. A poll's work is bounded whatever the files hold, since the controller polls
// between two writes to the port: a mailbox beyond kMailboxLimit (64 KB) or a
// locomotive file beyond kLocoFileLimit (4 KB) is refused after its first buffer, and of
// a locomotive file only the lines its status line takes are split off. One poll reads
// at most 2 x (kMailboxLimit + 1) + 198 x (kLocoFileLimit + 1) bytes, about 0.9 MB.
//
// Interface summary
//   PresetForStart     what the start sequence does to the stream: idle packets
//   PollCommands       one poll: mailbox, locomotive files, stream, marker
//   ReadLocoFiles      one locomotive's files to its status line
//   CollectFresh       the locomotives named now, then BuildStreamFresh
//   CollectStored      every locomotive ever named, then BuildStreamStored
//   BuildStreamFresh   slots and TrackStream from FreshList
//   BuildStreamStored  slots and TrackStream from StoredList
// The packets of one locomotive come from ComposeLocoPackets (loco_packets.h).
//
// Ownership and threads. The core owns the state below for the whole run; it holds the
// text boxes and the emergency stop (the controller's) by reference, and they must
// outlive it. It is not re-entrant: one thread (the controller's line thread) makes
// every call, one at a time. The state is public plain data, named as the station's
// documents name it, so that the controller can read TrackStream and tests can seed
// and inspect the tables; only the operations here write it in the running program.
//
// Held speeds ("stop all"). HoldSpeeds holds every locomotive's speed packet at the
// emergency stop (its direction, headlight and functions as its status says) in every
// build from then on, those of locomotives first named later included, until EndHold
// has ended every hold begun; from then on a locomotive whose files a poll reads
// (CollectFresh) is sent as they say again, and one not read yet stays held. The
// statuses stay what the files said (StoredStatus, the observer): only the packets are
// held. Without a hold, nothing of this runs.
//
// Observer. SetStatusObserver names a function that a fresh collection calls, once its
// stream is built, with each locomotive whose StoredStatus it changed (ascending); it
// runs on the polling thread inside PollCommands and must not call back into the core.
//
// Failures. StationError with the user's message: a file that cannot be opened or
// created, a file larger than its limit, or a number that does not convert.
// EncodeError and whatever the text boxes or the emergency stop throw pass unchanged. A
// failure ends the operation at the failing step: what took effect before stays,
// nothing after it happens. Each operation says what that leaves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/byte_string.h"
#include "station/emergency_stop.h"
#include "station/mailbox_orders.h"
#include "station/slot_layout.h"
#include "station/text_boxes.h"

namespace dcc {

class StationCore {
 public:
  // Locomotive numbers 0 to 100 are in use; a mailbox line yields at most 99.
  static constexpr int kHighestNumber = 100;
  static constexpr std::size_t kLocoTableSize = 111;
  // Index 0 unused; 100 locomotives need slots up to 304.
  static constexpr std::size_t kSlotTableSize = 311;
  static constexpr int kPresetSlots = 300;
  static constexpr int kMinimumSlotCount = 9;  // one group of three locomotives

  // `minPreamble` 0 joins the slots into TrackStream as they are. 14 to 30 (the option
  // of signal_options.h) joins them with preambles of at least that many "1" bits
  // (JoinPacketLines, stream_preambles.h): the slots keep the packets as encoded, only
  // TrackStream carries the longer preambles.
  StationCore(TextBoxes& boxes, EmergencyStopper& stopper, int minPreamble = 0);

  // The start sequence's part in the stream: slots 1 to 300 become IdlePacketLine and
  // TrackStream the joined IdlePacketLine; slot 0 and slots 301 to 310 are left as they
  // are. The window's start runs it once, before its first poll.
  void PresetForStart();

  // One poll.
  // 1. ListedNow 0 to 100 cleared. 2. The mailbox read (at most kMailboxLimit bytes,
  //    mailbox.h), shown in InputMemo.
  // 3. Fewer than two lines: a lone "Notaus" runs EmergencyStop; then CollectStored.
  // 4. Else each line in file order: "Notaus" runs EmergencyStop; "L" with a number
  //    from 0 sets ListedNow and EverListed at it; others (numbers below 0 included)
  //    are skipped. Then CollectFresh.
  //    With mailbox orders attached (mailbox_orders.h): BeginPoll before step 2; in
  //    step 4 each other line is handed to OrderLine; Settle in steps 3 and 4 before
  //    collecting; after step 5 MailboxTaken for a mailbox examined in step 4.
  // 5. The mailbox rewritten with the marker text (mailbox.h: RewriteMailbox), but
  //    left alone when it has changed since step 2, cannot be read again, or is gone;
  //    one that holds exactly the marker text already is not written again.
  // Failures: the mailbox cannot be opened ("Datei aktuell.txt kann nicht geöffnet
  // werden") or is larger than kMailboxLimit ("Datei aktuell.txt ist größer als 65536
  // Bytes"): only step 1 has happened, InputMemo keeps its text, and the mailbox is
  // left as it is. A number that does
  // not convert: the lines before it have taken effect, nothing is collected, the
  // stream is not rebuilt and the mailbox not rewritten. A failure while collecting or
  // building: see there; the mailbox is not rewritten. The mailbox held locked or not
  // writable at step 5 ("Datei aktuell.txt kann nicht erstellt werden"): the stream has
  // been rebuilt already.
  void PollCommands();

  // The status line of locomotive `number` from its speed file and its function file,
  // each shown in LokSMemo as it is read; of each file only the lines the status line
  // takes are split off (loco_status.h). Failure: "Datei %s kann nicht geöffnet
  // werden", or "Datei %s ist größer als 4096 Bytes" (kLocoFileLimit), with the file's
  // name; a speed file read before a failing function file has been shown.
  ByteString ReadLocoFiles(int number);

  // Reads every number 1 to 100 flagged in ListedNow, ascending, into FreshList and
  // StoredStatus; sets FreshCount; calls BuildStreamFresh. Number 0 is never read.
  // Failure in a read: the locomotives before it keep their new FreshList entries and
  // StoredStatus; FreshCount and the stream are unchanged.
  void CollectFresh();

  // Copies StoredStatus of every number 0 to 100 flagged in EverListed, ascending,
  // into StoredList; sets StoredCount; calls BuildStreamStored. An entry of a number
  // never read is empty, and the build skips it.
  void CollectStored();

  // Lay out FreshList 1..FreshCount (or StoredList 1..StoredCount) into the slots and
  // join them into TrackStream. The j-th composed locomotive (entries whose first
  // character is not "L" are skipped) puts its speed, group-one and group-two packets
  // into slots s, s + 3 and s + 6, s = 9 * ((j - 1) div 3) + (j - 1) mod 3 + 1, and sets
  // SlotCount to s + 6. BuildStreamStored starts SlotCount from 0, BuildStreamFresh
  // from its previous value; it ends at least 9. TrackStream = slots 1..SlotCount,
  // joined (with longer preambles where the core was built with a minPreamble).
  // Slots not written keep what they held. At most 101 entries are read.
  // Failure composing an entry: the locomotives before it keep their slots and
  // SlotCount the value the last of them set; TrackStream keeps the previous stream.
  void BuildStreamFresh();
  void BuildStreamStored();

  // Held speeds, see above. EndHold without a hold open does nothing.
  void HoldSpeeds();
  void EndHold();
  bool SpeedHeld(int number) const;  // 0 to 100; false for any other number

  // Null (the default): the mailbox rules above and nothing else. Otherwise the poll hands
  // `orders` the lines it ignores and the steps around them (mailbox_orders.h), and each
  // completed build also keeps its slots in TrackLines. `orders` must outlive the core.
  void SetMailboxOrders(MailboxOrders* orders) { orders_ = orders; }

  // Empty (the default): nobody is told.
  void SetStatusObserver(std::function<void(int number)> observer) {
    statusObserver_ = std::move(observer);
  }

  // --- State, zero or empty until first written. ---
  // Flag bytes, entries 0 to 100 in use; a flag counts only when it holds exactly 1.
  std::array<std::uint8_t, kLocoTableSize> ListedNow{};   // named by this poll's mailbox
  std::array<std::uint8_t, kLocoTableSize> EverListed{};  // named at some poll; never cleared
  // Status line of each locomotive's latest read; entry 0 is never written.
  std::array<ByteString, kLocoTableSize> StoredStatus{};
  // Status lines of the current collection, entries 1 to count; entry 0 unused.
  std::array<ByteString, kLocoTableSize> FreshList{};
  int FreshCount = 0;
  std::array<ByteString, kLocoTableSize> StoredList{};
  int StoredCount = 0;
  // Encoded packets in send order, index 0 unused; no operation clears a slot.
  std::array<ByteString, kSlotTableSize> Slots{};
  // Whose packet each slot holds, written with it: the locomotive's address, -1 for an
  // idle packet or none. A cycle that sends the slots in pieces keeps one locomotive's
  // packets apart across its seams by it.
  std::array<int, kSlotTableSize> SlotOwners{};
  int SlotCount = 0;       // slots from 1 that make up TrackStream
  ByteString TrackStream;  // the line bytes of the next write to the port
  // With mailbox orders attached only: the packet lines TrackStream was joined from.
  std::vector<ByteString> TrackLines;

  // The last build that completed, for a cycle that sends the slots in pieces: the
  // composed locomotives stand in the slots of the layout (slot_layout.h), j-th of
  // FreshList or StoredList entries with a status line. A build that fails changes none.
  struct BuildRecord {
    unsigned long long number = 0;  // completed builds so far
    bool fresh = false;             // BuildStreamFresh
    int composed = 0;               // locomotives laid into the slots
  };
  BuildRecord LastBuild;

 private:
  void BuildStream(const std::array<ByteString, kLocoTableSize>& list, int count);

  TextBoxes& boxes_;
  EmergencyStopper& stopper_;
  const int minPreamble_;
  MailboxOrders* orders_ = nullptr;
  std::function<void(int number)> statusObserver_;
  int holdsOpen_ = 0;                                    // HoldSpeeds not yet ended by EndHold
  bool anyHeld_ = false;                                 // some entry of held_ is set
  std::array<bool, kLocoTableSize> held_{};              // by number: its speed packet held
};

}  // namespace dcc
