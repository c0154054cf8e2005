// The piece scheduler, without a port: what goes next, given the stored stream, the
// slot reached and the fresh packets waiting.
#include "cycle/piece_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "encoder/fixed_lines.h"

namespace dcc {
namespace {

// Stored slot n holds the text "sn"; fresh locomotive n has the packets "nS", "nA", "nB".
std::vector<ByteString> Stored(int count) {
  // Slots count from 1 and the vector from 0, so slot n sits at index n - 1.
  std::vector<ByteString> slots;
  for (int n = 1; n <= count; ++n) slots.push_back("s" + std::to_string(n));
  return slots;
}
// The tag goes between number and letter, so Fresh(7, "old") gives "7oldS", "7oldA" and "7oldB".
// That lets a test tell two packet sets of one locomotive apart.
LocoPackets Fresh(int n, const std::string& tag = "") {
  const std::string name = std::to_string(n) + tag;
  return {name + "S", name + "A", name + "B"};
}
// Each name is followed by a blank, the last one too, which is why the expected strings end in a
// blank.
std::string Names(const std::vector<ByteString>& packets) {
  std::string out;
  for (const ByteString& p : packets) out += (p == IdlePacketLine ? std::string("idle") : p) + " ";
  return out;
}
// The numbers keep the order of the pending list, so comparing them checks the place in the queue
// as well as who is waiting.
std::vector<int> PendingNumbers(const PieceScheduler& s) {
  std::vector<int> numbers;
  for (const auto& loco : s.state().pending) numbers.push_back(loco.number);
  return numbers;
}

// Each case sets up a scheduler in the middle of its work, asks for one piece and compares both
// the piece and the state left behind.
TEST(PieceSchedulerTest, WhatGoesNext) {
  using Source = Piece::Source;
  struct Case {
    const char* why;
    int slotsPerPiece;
    int storedCount;
    // The next slot to send, which may lie past the end: after s19 to s27 of 27 slots it is 28.
    // The return to slot 1 happens in the following call, against the length the stream has by
    // then.
    int slotReached;
    bool lastWasFresh;
    std::vector<int> waiting;
    Source source;
    const char* packets;
    int slotAfter;
    std::vector<int> waitingAfter;
  };
  // clang-format off
  const Case cases[] = {
    {"the first group",                      9, 27,  1, false, {},  Source::Stored, "s1 s2 s3 s4 s5 s6 s7 s8 s9 ",          10, {}},
    {"resumes at the slot reached",          9, 27, 10, false, {},  Source::Stored, "s10 s11 s12 s13 s14 s15 s16 s17 s18 ", 19, {}},
    {"from mid-group to the group's end",    9, 27, 13, false, {},  Source::Stored, "s13 s14 s15 s16 s17 s18 ",             19, {}},
    {"a last group that is not full",        9, 16, 10, false, {},  Source::Stored, "s10 s11 s12 s13 s14 s15 s16 ",         17, {}},
    {"after the last slot, slot 1",          9, 16, 17, false, {},  Source::Stored, "s1 s2 s3 s4 s5 s6 s7 s8 s9 ",          10, {}},
    {"a stream now shorter than the place",  9,  9, 19, false, {},  Source::Stored, "s1 s2 s3 s4 s5 s6 s7 s8 s9 ",          10, {}},
    {"one fresh locomotive keeps its spacing", 9, 27, 10, false, {7},
                                                                    Source::Fresh,  "7S idle idle 7A idle idle 7B idle idle ", 10, {}},
    {"three fresh fill a group, the fourth waits", 9, 27, 10, false, {2, 5, 7, 9},
                                                                    Source::Fresh,  "2S 5S 7S 2A 5A 7A 2B 5B 7B ",          10, {9}},
    {"a stored piece between two fresh ones", 9, 27, 10, true, {9}, Source::Stored, "s10 s11 s12 s13 s14 s15 s16 s17 s18 ", 19, {9}},
    {"nothing waiting after a fresh piece",  9, 27, 19, true,  {},  Source::Stored, "s19 s20 s21 s22 s23 s24 s25 s26 s27 ", 28, {}},
    // A longer preamble or a slower rate: a group cut into near-equal parts.
    {"8 slots a piece: a group in two",      8, 18,  1, false, {},  Source::Stored, "s1 s2 s3 s4 ",                          5, {}},
    {"8 slots a piece: the second part",     8, 18,  5, false, {},  Source::Stored, "s5 s6 s7 s8 s9 ",                      10, {}},
    {"4 slots a piece: a group in three",    4, 18, 10, false, {},  Source::Stored, "s10 s11 s12 ",                         13, {}},
    {"8 slots a piece: two fresh columns",   8, 27,  1, false, {2, 5, 7},
                                                                    Source::Fresh,  "2S 5S idle 2A 5A idle 2B 5B ",          1, {7}},
    {"5 slots a piece: one fresh, 7 packets", 5, 27, 1, false, {2, 5},
                                                                    Source::Fresh,  "2S idle idle 2A idle idle 2B ",         1, {5}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The state is given whole, so a case needs no earlier calls to reach its starting point.
    PieceScheduler::State state{.nextSlot = c.slotReached, .lastWasFresh = c.lastWasFresh, .pending = {}};
    for (int n : c.waiting) state.pending.push_back({n, Fresh(n)});
    PieceScheduler scheduler(c.slotsPerPiece, state);
    const Piece piece = scheduler.Next(Stored(c.storedCount));
    EXPECT_EQ(piece.source, c.source);
    EXPECT_EQ(Names(piece.packets), c.packets);
    EXPECT_EQ(scheduler.state().nextSlot, c.slotAfter);
    EXPECT_EQ(scheduler.state().lastWasFresh, c.source == Source::Fresh);
    EXPECT_EQ(PendingNumbers(scheduler), c.waitingAfter);
    // A stored piece starts at the slot reached if the stream still has it, otherwise at slot 1:
    // slot 13 of 27 stays 13, slot 19 of 9 becomes 1. Fresh pieces have no first slot to compare.
    if (c.source == Source::Stored) {
      EXPECT_EQ(piece.firstSlot, c.slotReached <= c.storedCount ? c.slotReached : 1);
    }
  }
}

// A locomotive named again before its packets went out keeps its place with the latest.
TEST(PieceSchedulerTest, FreshPacketsAreCoalescedPerLocomotive) {
  PieceScheduler scheduler;
  scheduler.AddFresh(7, Fresh(7, "old"));
  scheduler.AddFresh(5, Fresh(5));
  scheduler.AddFresh(7, Fresh(7, "new"));
  EXPECT_EQ(PendingNumbers(scheduler), (std::vector<int>{7, 5}));
  // Two locomotives take two of the three columns, so every third packet is idle. The "old"
  // packets must not appear at all.
  const Piece piece = scheduler.Next(Stored(9));
  EXPECT_EQ(piece.locos, (std::vector<int>{7, 5}));
  EXPECT_EQ(Names(piece.packets), "7newS 5S idle 7newA 5A idle 7newB 5B idle ");
}

TEST(PieceSchedulerTest, RestartStartsFromSlotOneWithNothingWaiting) {
  PieceScheduler scheduler(9, {.nextSlot = 19, .lastWasFresh = true, .pending = {}});
  scheduler.AddFresh(3, Fresh(3));
  scheduler.Restart();
  const Piece piece = scheduler.Next(Stored(27));
  EXPECT_EQ(piece.source, Piece::Source::Stored);
  EXPECT_EQ(piece.firstSlot, 1);
  // With lastWasFresh set at the start, a stored piece could come next even without the restart.
  // The empty list is what shows that locomotive 3 was dropped.
  EXPECT_TRUE(scheduler.state().pending.empty());
}

// Without fresh packets, the pieces one after the other are the stored stream, round
// after round, whatever the piece size.
TEST(PieceSchedulerTest, WithoutFreshPacketsThePiecesAreTheStoredStreamInOrder) {
  for (int slotsPerPiece : {9, 8, 5, 1}) {
    // One full group, a stream whose last group has only seven slots, and 33 full groups.
    for (int count : {9, 16, 297}) {
      SCOPED_TRACE(std::to_string(slotsPerPiece) + " slots a piece, " + std::to_string(count) + " slots");
      const std::vector<ByteString> stored = Stored(count);
      PieceScheduler scheduler(slotsPerPiece);
      std::vector<ByteString> sent;
      while (sent.size() < 3 * stored.size()) {
        const Piece piece = scheduler.Next(stored);
        // An empty piece would never bring the loop to its end, so the test stops here.
        ASSERT_FALSE(piece.packets.empty());
        ASSERT_LE(static_cast<int>(piece.packets.size()), slotsPerPiece);
        sent.insert(sent.end(), piece.packets.begin(), piece.packets.end());
      }
      // The loop may only stop exactly at three rounds: a piece running on from the last slot into
      // slot 1 would overshoot.
      ASSERT_EQ(sent.size(), 3 * stored.size());
      for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], stored[i % stored.size()]) << i;
    }
  }
}

// The bound: with fresh packets waiting at every piece, every stored slot still goes out
// within 2 G pieces of its last time, G the stored pieces of one round.
TEST(PieceSchedulerTest, AWriterAtEveryPieceDelaysTheStoredRoundAtMostTwofold) {
  for (int slotsPerPiece : {9, 5}) {
    SCOPED_TRACE(slotsPerPiece);
    const int count = 297;  // 99 locomotives
    const std::vector<ByteString> stored = Stored(count);
    // A second scheduler without fresh packets measures one round, so the bound follows the piece
    // size. With nine slots a piece, 297 slots take 33 pieces.
    PieceScheduler probe(slotsPerPiece);
    int roundPieces = 0;
    for (int sent = 0; sent < count; ++roundPieces) sent += static_cast<int>(probe.Next(stored).packets.size());

    PieceScheduler scheduler(slotsPerPiece);
    std::map<ByteString, int> lastSeen;
    int longest = 0;
    // With every other piece fresh, six rounds' worth of pieces hold about three stored rounds,
    // enough for each slot to show a gap between two sendings.
    for (int piece = 0; piece < 6 * roundPieces; ++piece) {
      // Adding just before Next means that at least one locomotive is waiting at each call. The
      // numbers run from 1 to 99 and begin again.
      scheduler.AddFresh(1 + piece % 99, Fresh(1 + piece % 99));
      for (const ByteString& p : scheduler.Next(stored).packets) {
        // Stored names start with "s" and fresh ones with a digit, so fresh packets are left out
        // of the timing.
        if (p.front() != 's') continue;
        if (auto seen = lastSeen.find(p); seen != lastSeen.end()) longest = std::max(longest, piece - seen->second);
        lastSeen[p] = piece;
      }
    }
    // A slot that never went out would leave no gap to measure, so the number of slots seen is
    // checked on its own.
    EXPECT_EQ(lastSeen.size(), stored.size());
    EXPECT_LE(longest, 2 * roundPieces);
    // The upper bound alone would also pass if fresh packets were ignored, as the gap would then
    // be a single round.
    EXPECT_GE(longest, 2 * roundPieces - 1) << "the fresh pieces do take every other turn";
  }
}

}  // namespace
}  // namespace dcc
