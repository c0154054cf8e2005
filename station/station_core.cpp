// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_core.h"

#include <algorithm>
#include <span>
#include <string>

#include "encoder/fixed_lines.h"
#include "station/loco_packets.h"
#include "command_files/loco_status.h"
#include "command_files/mailbox.h"
#include "station/slot_layout.h"
#include "station/stream_preambles.h"
#include "command_files/text_file.h"

namespace dcc {
namespace {

// Numbers 0 to 100 give at most this many list entries.
constexpr int kMostEntries = StationCore::kHighestNumber + 1;

// With all 101 numbers listed, the last locomotive starts at slot 9 * 33 + 1 + 1 = 299 and its
// group-two packet takes 305, below the table size of 311.
static_assert(FirstSlot(kMostEntries) + kGroupTwoOffset < int{StationCore::kSlotTableSize});
static_assert(kMostEntries < int{StationCore::kLocoTableSize});
static_assert(StationCore::kPresetSlots < int{StationCore::kSlotTableSize});

}  // namespace

StationCore::StationCore(TextBoxes& boxes, EmergencyStopper& stopper, int minPreamble)
    : boxes_(boxes), stopper_(stopper), minPreamble_(minPreamble) {
  // Zero-filled entries would name locomotive 0 as the owner.
  SlotOwners.fill(kNoOwner);
}

// SlotCount stays untouched. The idle lines laid here fill the gaps of later builds: one
// locomotive alone takes slots 1, 4 and 7, and the other six of the nine sent stay idle until a
// build writes them.
void StationCore::PresetForStart() {
  std::fill(Slots.begin() + 1, Slots.begin() + 1 + kPresetSlots, IdlePacketLine);
  std::fill(SlotOwners.begin() + 1, SlotOwners.begin() + 1 + kPresetSlots, kNoOwner);
  TrackStream = JoinPacketLines(std::span(&IdlePacketLine, 1), minPreamble_);
  if (orders_ != nullptr) TrackLines.assign(1, IdlePacketLine);
}

void StationCore::PollCommands() {
  std::fill_n(ListedNow.begin(), kHighestNumber + 1, std::uint8_t{0});
  if (orders_ != nullptr) orders_->BeginPoll();

  const TextFile mailbox = ReadTextFile(std::string(kMailboxName), kMailboxLimit);
  boxes_.LoadInputMemo(mailbox.bytes);

  bool examined = false;
  bool emergencyStop = false;
  if (mailbox.lines.size() < 2) {
    // A lone "Notaus" is an order as well; it must not be lost under the marker.
    if (mailbox.lines.size() == 1 && mailbox.lines.front() == kEmergencyStopLine) {
      stopper_.EmergencyStop();
    }
    if (orders_ != nullptr) orders_->Settle();
    CollectStored();
  } else {
    examined = true;
    for (const ByteString& line : mailbox.lines) {
      const MailboxLine entry = ExamineMailboxLine(line);
      switch (entry.kind) {
        case MailboxLine::Kind::EmergencyStop:
          // Remembered for MailboxTaken; the stop itself runs at once, so a later line that throws
          // cannot hold it back.
          emergencyStop = true;
          stopper_.EmergencyStop();
          break;
        case MailboxLine::Kind::Locomotive:  // 0 to 99 by ExamineMailboxLine's contract
          // A flag rather than a list: a locomotive named twice is read once, and reads go by
          // number, not by file order.
          ListedNow[static_cast<std::size_t>(entry.number)] = 1;
          EverListed[static_cast<std::size_t>(entry.number)] = 1;
          break;
        case MailboxLine::Kind::Ignored:
          if (orders_ != nullptr) orders_->OrderLine(line);
          break;
      }
    }
    if (orders_ != nullptr) orders_->Settle();
    CollectFresh();
  }

  const RewriteOutcome outcome = RewriteMailbox(mailbox.bytes, MarkerText(boxes_.LeerMemoLines()));
  if (orders_ != nullptr && examined) orders_->MailboxTaken(outcome == RewriteOutcome::Rewritten, emergencyStop);
}

ByteString StationCore::ReadLocoFiles(int number) {
  const TextFile speed = ReadTextFile(SpeedFileName(number), kLocoFileLimit, kSpeedFileLines);
  boxes_.LoadLokSMemo(speed.bytes);
  const TextFile functions =
      ReadTextFile(FunctionFileName(number), kLocoFileLimit, kFunctionFileLines);
  boxes_.LoadLokSMemo(functions.bytes);
  return MakeStatusLine(number, LineAt(speed.lines, 1), functions.lines);
}

void StationCore::CollectFresh() {
  int count = 0;
  std::vector<int> changed;
  for (int n = 1; n <= kHighestNumber; ++n) {
    if (ListedNow[static_cast<std::size_t>(n)] != 1) continue;
    ByteString line = ReadLocoFiles(n);
    // Cleared before the build below, so this poll's stream already carries the speed from the
    // files. While a hold is open the mark stays.
    if (holdsOpen_ == 0) held_[static_cast<std::size_t>(n)] = false;  // its files are sent again
    ++count;
    FreshList[static_cast<std::size_t>(count)] = line;
    // Compare before the move below overwrites the old status. A first read compares against an
    // empty line.
    if (statusObserver_ && StoredStatus[static_cast<std::size_t>(n)] != line) changed.push_back(n);
    StoredStatus[static_cast<std::size_t>(n)] = std::move(line);
  }
  FreshCount = count;
  BuildStreamFresh();
  for (int n : changed) statusObserver_(n);
}

// Holds are counted, so two overlapping ones need two EndHold calls before any locomotive can be
// released.
void StationCore::HoldSpeeds() {
  ++holdsOpen_;
  held_.fill(true);
  anyHeld_ = true;
}

// Leaves held_ as it is: each locomotive is released singly, when CollectFresh next reads its
// files.
void StationCore::EndHold() {
  if (holdsOpen_ > 0) --holdsOpen_;
}

bool StationCore::SpeedHeld(int number) const {
  return number >= 0 && number <= kHighestNumber && held_[static_cast<std::size_t>(number)];
}

void StationCore::CollectStored() {
  int count = 0;
  for (int n = 0; n <= kHighestNumber; ++n) {
    if (EverListed[static_cast<std::size_t>(n)] != 1) continue;
    ++count;
    StoredList[static_cast<std::size_t>(count)] = StoredStatus[static_cast<std::size_t>(n)];
  }
  StoredCount = count;
  BuildStreamStored();
}

void StationCore::BuildStreamFresh() {
  BuildStream(FreshList, FreshCount);
  LastBuild.fresh = true;
}

void StationCore::BuildStreamStored() {
  // Without this reset, an empty list would resend the previous build's range. A fresh build does
  // so: if five locomotives ended at slot 17 and a mailbox then names none, slots 1 to 17 go out
  // again.
  SlotCount = 0;
  BuildStream(StoredList, StoredCount);
  LastBuild.fresh = false;
}

void StationCore::BuildStream(const std::array<ByteString, kLocoTableSize>& list, int count) {
  int composed = 0;
  for (int i = 1; i <= std::min(count, kMostEntries); ++i) {
    const ByteString& status_line = list[static_cast<std::size_t>(i)];
    if (status_line.empty() || status_line.front() != 'L') continue;
    // Composing comes before any slot is written, so an entry that throws leaves its slots and
    // owners alone.
    LocoPackets packets =
        anyHeld_ && SpeedHeld(LocoAddress(status_line)) ? ComposeLocoPackets(HeldStatusLine(status_line))
                                                        : ComposeLocoPackets(status_line);
    // Counts only composed entries, so a skipped one leaves no gap in the layout.
    const int slot = FirstSlot(++composed);
    for (const int offset : {0, kGroupOneOffset, kGroupTwoOffset})
      SlotOwners[static_cast<std::size_t>(slot + offset)] = LocoAddress(status_line);
    Slots[static_cast<std::size_t>(slot)] = std::move(packets.speed);
    Slots[static_cast<std::size_t>(slot + kGroupOneOffset)] = std::move(packets.group_one);
    Slots[static_cast<std::size_t>(slot + kGroupTwoOffset)] = std::move(packets.group_two);
    // Grows with each locomotive: the third ends at 9, the fourth at 16. With four, slots 11, 12,
    // 14 and 15 are sent with whatever they held before.
    SlotCount = slot + kGroupTwoOffset;
  }
  // One or two locomotives end at slot 7 or 8; this rounds up to a whole group.
  SlotCount = std::max(SlotCount, kMinimumSlotCount);

  TrackStream = JoinPacketLines(
      std::span(Slots).subspan(1, static_cast<std::size_t>(SlotCount)), minPreamble_);
  if (orders_ != nullptr) TrackLines.assign(Slots.begin() + 1, Slots.begin() + 1 + SlotCount);
  // Counted only after the join, so a throw above leaves the record at the last complete build.
  ++LastBuild.number;
  LastBuild.composed = composed;
}

}  // namespace dcc
