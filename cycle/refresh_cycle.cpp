// SPDX-License-Identifier: GPL-3.0-or-later
#include "cycle/refresh_cycle.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "encoder/encode_message.h"
#include "encoder/fixed_lines.h"
#include "station/signal_options.h"
#include "station/slot_layout.h"
#include "station/stream_preambles.h"

namespace dcc {
namespace {

// One-shots a standard stream takes at most: the time of this many groups of slots
// (about 0.9 s), so that a mailbox full of them does not hold up the refresh for long.
constexpr std::size_t kStandardBurstGroups = 16;

}  // namespace

RefreshCycle::RefreshCycle(StationCore& core, Options options)
    : core_(core), options_(options), scheduler_(options.slotsPerPiece) {
  const std::vector<ByteString> group(static_cast<std::size_t>(scheduler_.SlotsPerPiece()), IdlePacketLine);
  burstBudget_ = JoinPacketLines(group, options_.minPreamble).size();
  const std::vector<ByteString> stops(kBroadcastStopCopies, EncodeMessage(kBroadcastStopMessage));
  broadcast_ = JoinPacketLines(stops, options_.minPreamble);
}

void RefreshCycle::StopAll() {
  broadcastDue_ = true;
  core_.HoldSpeeds();
  if (options_.extended != nullptr) options_.extended->HoldSpeeds();
  if (options_.quick) scheduler_.DropWaiting();
  core_.CollectStored();  // the held speeds into the slots and TrackStream at once
  TakeStored(static_cast<std::size_t>(core_.SlotCount));
}

void RefreshCycle::EndStopAllHold() {
  core_.EndHold();
  if (options_.extended != nullptr) options_.extended->EndHold();
}

// A broadcast stop that is due goes first; it stays due when the write fails.
void RefreshCycle::Hand(const Write& write, const ByteString& bytes) {
  if (broadcastDue_) {
    const ByteString both = broadcast_ + bytes;
    write(both);
    broadcastDue_ = false;
    lineBytes_ += static_cast<long long>(both.size());
    return;
  }
  lineBytes_ += static_cast<long long>(bytes.size());
  write(bytes);
}

// The specified lines, then from the next group boundary the extended refresh.
std::vector<ByteString> RefreshCycle::WithExtended(std::vector<ByteString> lines) const {
  if (!options_.extended->HasLocos()) return lines;
  lines.resize((lines.size() + kSlotsPerGroup - 1) / kSlotsPerGroup * kSlotsPerGroup);
  std::vector<ByteString> extended = options_.extended->RefreshLines(round_);
  lines.insert(lines.end(), std::make_move_iterator(extended.begin()), std::make_move_iterator(extended.end()));
  return lines;
}

std::vector<int> RefreshCycle::WithExtendedOwners(std::vector<int> owners) const {
  if (!options_.extended->HasLocos()) return owners;
  owners.resize((owners.size() + kSlotsPerGroup - 1) / kSlotsPerGroup * kSlotsPerGroup, kNoOwner);
  for (const int number : options_.extended->RefreshOwners())
    owners.push_back(number == kNoOwner ? kNoOwner : kExtendedPieceKey + number);
  return owners;
}

void RefreshCycle::TakeStored(std::size_t count) {
  stored_.assign(core_.Slots.begin() + 1, core_.Slots.begin() + 1 + static_cast<std::ptrdiff_t>(count));
  storedOwners_.assign(core_.SlotOwners.begin() + 1, core_.SlotOwners.begin() + 1 + static_cast<std::ptrdiff_t>(count));
}

const ByteString& RefreshCycle::StandardStream() {
  ExtendedStation* extended = options_.extended;
  if (extended == nullptr || extended->Idle()) return core_.TrackStream;
  std::vector<ByteString> lines =
      core_.TrackLines.empty() ? std::vector<ByteString>{core_.TrackStream} : core_.TrackLines;
  lines = extended->Lay(WithExtended(std::move(lines)), lineBytes_, kStandardBurstGroups * burstBudget_);
  ++round_;
  composed_ = JoinPacketLines(lines, options_.minPreamble);
  return composed_;
}

void RefreshCycle::Poll() {
  const auto start = std::chrono::steady_clock::now();
  try {
    core_.PollCommands();
  } catch (...) {
    pollTime_ = std::chrono::steady_clock::now() - start;
    throw;
  }
  pollTime_ = std::chrono::steady_clock::now() - start;
}

void RefreshCycle::Start(const Write& write) {
  lineBytes_ = 0;
  if (options_.extended != nullptr) options_.extended->Restart();
  if (!options_.quick) {
    Poll();
    Hand(write, StandardStream());
    return;
  }
  scheduler_.Restart();
  // Until a stored build completes, the slots the start has preset (or the last run left).
  const int count = std::max(core_.SlotCount, StationCore::kMinimumSlotCount);
  TakeStored(static_cast<std::size_t>(count));
  const unsigned long long before = core_.LastBuild.number;
  Poll();
  try {
    TakeBuilds(before);
  } catch (const std::exception&) {
    // A stored status that does not compose: the first event's poll meets it again and
    // reports it while the signal runs; a reset must not fail for it.
  }
  Hand(write, NextPiece());
}

void RefreshCycle::TransmitEvent(const Write& write, const std::function<bool()>& stopped) {
  if (!options_.quick) {
    Hand(write, StandardStream());  // queue first: the poll runs while this stream is sent
    Poll();
    return;
  }
  if (broadcastDue_) {  // at once, before the poll; the next event polls
    ++pieces_;
    lastPiece_ = Piece{};
    lastPiece_.packets.assign(kBroadcastStopCopies, EncodeMessage(kBroadcastStopMessage));
    lastPiece_.owners.assign(lastPiece_.packets.size(), kNoOwner);
    Hand(write, {});  // the broadcast alone
    return;
  }
  const unsigned long long before = core_.LastBuild.number;
  std::exception_ptr failure;
  try {
    Poll();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    TakeBuilds(before);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (!stopped()) Hand(write, NextPiece());
  if (failure) std::rethrow_exception(failure);
}

// What the poll's builds left: the fresh packets of the locomotives a fresh build
// composed, and the stored stream.
void RefreshCycle::TakeBuilds(unsigned long long buildsBefore) {
  // Extended locomotives the poll has read go out after the specified ones it named.
  std::vector<std::pair<int, LocoPackets>> extendedFresh;
  if (options_.extended != nullptr) extendedFresh = options_.extended->TakeFresh();
  const auto addExtended = [&] {
    for (auto& [number, packets] : extendedFresh) scheduler_.AddFresh(kExtendedPieceKey + number, std::move(packets));
  };
  if (core_.LastBuild.number == buildsBefore) return addExtended();  // nothing completed: keep what was
  try {
    TakeCoreBuilds();
  } catch (...) {
    addExtended();
    throw;
  }
  addExtended();
}

void RefreshCycle::TakeCoreBuilds() {
  if (core_.LastBuild.fresh) {
    // FreshList entry i is the i-th number flagged in ListedNow; the j-th entry with a
    // status line was composed into the j-th place of the layout.
    int entry = 0;
    int composed = 0;
    for (int n = 1; n <= StationCore::kHighestNumber && composed < core_.LastBuild.composed; ++n) {
      if (core_.ListedNow[static_cast<std::size_t>(n)] != 1) continue;
      const ByteString& status = core_.FreshList[static_cast<std::size_t>(++entry)];
      if (status.empty() || status.front() != 'L') continue;
      const auto slot = static_cast<std::size_t>(FirstSlot(++composed));
      scheduler_.AddFresh(n, {core_.Slots[slot], core_.Slots[slot + kGroupOneOffset],
                              core_.Slots[slot + kGroupTwoOffset]});
    }
    core_.CollectStored();  // the stored slots again, with the statuses just read
  }
  TakeStored(static_cast<std::size_t>(core_.SlotCount));
}

ByteString RefreshCycle::NextPiece() {
  ++pieces_;
  ExtendedStation* extended = options_.extended;
  if (extended == nullptr || extended->Idle()) {
    lastPiece_ = scheduler_.Next(stored_, storedOwners_);
    return JoinPacketLines(lastPiece_.packets, options_.minPreamble);
  }
  const std::vector<ByteString> stored = WithExtended(stored_);
  lastPiece_ = scheduler_.Next(stored, WithExtendedOwners(storedOwners_));
  if (lastPiece_.source == Piece::Source::Stored && scheduler_.state().nextSlot > static_cast<int>(stored.size()))
    ++round_;  // the pass over the stored stream is complete
  lastPiece_.packets = extended->Lay(lastPiece_.packets, lineBytes_, burstBudget_);
  return JoinPacketLines(lastPiece_.packets, options_.minPreamble);
}

int SlotsPerPiece(unsigned baud, int minPreamble) {
  // Idle packets stand for any packets: an encoded packet is as long or a byte longer,
  // and a long preamble adds to each alike.
  const auto lineTime = [](int slots, unsigned rate, int preamble) {
    const std::vector<ByteString> lines(static_cast<std::size_t>(slots), IdlePacketLine);
    return static_cast<double>(JoinPacketLines(lines, preamble).size()) / std::max(rate, 1u);
  };
  const double group = lineTime(kSlotsPerGroup, kStandardBaud, 0);
  int slots = kSlotsPerGroup;
  while (slots > 1 && lineTime(slots, baud, minPreamble) > group) --slots;
  return slots;
}

}  // namespace dcc
