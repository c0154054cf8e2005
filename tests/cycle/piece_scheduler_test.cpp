// SPDX-License-Identifier: GPL-3.0-or-later
// The piece scheduler, without a port: what goes next, given the stored stream, the
// slot reached and the fresh packets waiting.
#include "cycle/piece_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encoder/fixed_lines.h"
#include "tests/support/refresh_gaps.h"

namespace dcc {
namespace {

// Stored slot n holds the text "sn"; fresh locomotive n has the packets "nS", "nA", "nB".
std::vector<ByteString> Stored(int count) {
  std::vector<ByteString> slots;
  for (int n = 1; n <= count; ++n) slots.push_back(ByteString("s").append(std::to_string(n)));
  return slots;
}
LocoPackets Fresh(int n, const std::string& tag = "") {
  const std::string name = std::to_string(n) + tag;
  return {name + "S", name + "A", name + "B"};
}
const ByteString& Row(const LocoPackets& packets, int row) {
  return row == 0 ? packets.speed : row == 1 ? packets.group_one : packets.group_two;
}
std::string Names(const std::vector<ByteString>& packets) {
  std::string out;
  for (const ByteString& p : packets) {
    if (!p.empty()) out += (p == IdlePacketLine ? std::string("idle") : p) + " ";  // filling lines add nothing
  }
  return out;
}
std::vector<int> PendingNumbers(const PieceScheduler& s) {
  std::vector<int> numbers;
  for (const auto& loco : s.state().pending) numbers.push_back(loco.number);
  return numbers;
}

TEST(PieceSchedulerTest, WhatGoesNext) {
  using Source = Piece::Source;
  constexpr int kFreshBytes = -1;  // owedAfter: the bytes of the fresh piece just sent
  struct Case {
    const char* why;
    int slotsPerPiece;
    int storedCount;
    int slotReached;
    std::size_t owed;  // stored bytes still due before a fresh piece
    std::vector<int> waiting;
    Source source;
    const char* packets;
    int slotAfter;
    std::vector<int> waitingAfter;
    int owedAfter;
  };
  // clang-format off
  const Case cases[] = {
    {"a third of the first group",           9, 27,  1, 0, {},  Source::Stored, "s1 s2 s3 ",    4, {}, 0},
    {"resumes at the slot reached",          9, 27, 10, 0, {},  Source::Stored, "s10 s11 s12 ", 13, {}, 0},
    {"from mid-piece to the next cut",       9, 27, 14, 0, {},  Source::Stored, "s14 s15 ",     16, {}, 0},
    {"a last group of seven: near-equal parts", 9, 16, 10, 0, {}, Source::Stored, "s10 s11 ",   12, {}, 0},
    {"the last part of that group",          9, 16, 14, 0, {},  Source::Stored, "s14 s15 s16 ", 17, {}, 0},
    {"after the last slot, slot 1",          9, 16, 17, 0, {},  Source::Stored, "s1 s2 s3 ",    4, {}, 0},
    {"a stream now shorter than the place",  9,  9, 19, 0, {},  Source::Stored, "s1 s2 s3 ",    4, {}, 0},
    {"one fresh locomotive keeps its spacing", 9, 27, 10, 0, {7},
                                                        Source::Fresh,  "7S idle idle 7A idle idle 7B idle idle ", 10, {}, kFreshBytes},
    {"three fresh fill a group, the fourth waits", 9, 27, 10, 0, {2, 5, 7, 9},
                                                        Source::Fresh,  "2S 5S 7S 2A 5A 7A 2B 5B 7B ",  10, {9}, kFreshBytes},
    {"stored line still owed: a stored piece first", 9, 27, 10, 10, {9},
                                                        Source::Stored, "s10 s11 s12 ", 13, {9}, 1},
    {"owed is paid down, never below zero",  9, 27, 19, 5, {},  Source::Stored, "s19 s20 s21 ", 22, {}, 0},
    // A longer preamble or a slower rate: shorter pieces.
    {"2 slots a piece: a group in five",     2, 18,  1, 0, {},  Source::Stored, "s1 ",          2, {}, 0},
    {"2 slots a piece: the second part",     2, 18,  2, 0, {},  Source::Stored, "s2 s3 ",       4, {}, 0},
    {"8 slots a piece: two fresh columns",   8, 27,  1, 0, {2, 5, 7},
                                                        Source::Fresh,  "2S 5S idle 2A 5A idle 2B 5B ",  1, {7}, kFreshBytes},
    {"5 slots a piece: one fresh, 7 packets", 5, 27, 1, 0, {2, 5},
                                                        Source::Fresh,  "2S idle idle 2A idle idle 2B ", 1, {5}, kFreshBytes},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PieceScheduler::State state{.nextSlot = c.slotReached, .storedOwed = c.owed, .pending = {}, .taken = {}, .tail = {}};
    for (int n : c.waiting) state.pending.push_back({n, Fresh(n)});
    PieceScheduler scheduler(c.slotsPerPiece, state);
    const Piece piece = scheduler.Next(Stored(c.storedCount));
    EXPECT_EQ(piece.source, c.source);
    EXPECT_EQ(Names(piece.packets), c.packets);
    EXPECT_EQ(scheduler.state().nextSlot, c.slotAfter);
    EXPECT_EQ(PendingNumbers(scheduler), c.waitingAfter);
    EXPECT_EQ(scheduler.state().storedOwed,
              c.owedAfter == kFreshBytes ? LineBytes(piece.packets) : static_cast<std::size_t>(c.owedAfter));
    if (c.source == Source::Stored) {
      EXPECT_EQ(piece.firstSlot, c.slotReached <= c.storedCount ? c.slotReached : 1);
    }
  }
}

// A fresh piece carries the speed row, and a function row only where a locomotive's
// packet of it changed since the scheduler last took its packets (or it never did).
TEST(PieceSchedulerTest, FreshPiecesCarryTheSpeedRowAndTheFunctionRowsThatChanged) {
  struct Added {
    int number;
    LocoPackets packets;
  };
  struct Case {
    const char* why;
    int slotsPerPiece;
    std::vector<int> takenBefore;  // each with Fresh(n)
    std::vector<Added> added;
    const char* packets;
  };
  // clang-format off
  const Case cases[] = {
    {"named for the first time: all three rows", 9, {},  {{7, Fresh(7)}},               "7S idle idle 7A idle idle 7B idle idle "},
    {"the same packets again: the speed row",    9, {7}, {{7, Fresh(7)}},               "7S idle idle "},
    {"a new speed: the speed row",               9, {7}, {{7, {"7S+", "7A", "7B"}}},    "7S+ idle idle "},
    {"group two changed: speed and group two",   9, {7}, {{7, {"7S", "7A", "7B+"}}},    "7S idle idle 7B+ idle idle "},
    {"two locomotives: the rows either needs",   9, {5, 7}, {{7, {"7S+", "7A", "7B"}}, {5, {"5S", "5A+", "5B"}}},
                                                                                        "7S+ 5S idle 7A 5A+ idle "},
    {"a change still waiting keeps its row",     9, {7}, {{7, {"7S", "7A+", "7B"}}, {7, {"7S+", "7A+", "7B"}}},
                                                                                        "7S+ idle idle 7A+ idle idle "},
    {"8 slots: three speed packets fit",         8, {2, 5, 7}, {{2, Fresh(2)}, {5, Fresh(5)}, {7, Fresh(7)}},
                                                                                        "2S 5S 7S "},
    {"2 slots: the tail left off",               2, {2, 5}, {{2, Fresh(2)}, {5, Fresh(5)}}, "2S 5S "},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PieceScheduler::State state;
    for (int n : c.takenBefore) state.taken[n] = Fresh(n);
    PieceScheduler scheduler(c.slotsPerPiece, state);
    for (const Added& a : c.added) scheduler.AddFresh(a.number, a.packets);
    const Piece piece = scheduler.Next(Stored(27));
    EXPECT_EQ(piece.source, Piece::Source::Fresh);
    EXPECT_EQ(Names(piece.packets), c.packets);
  }
}

// The stored stream as the slot layout fills it with locomotives 1 to `locos` (their
// packets as Fresh(n, tag[n]) has them), and whose each slot is.
struct Layout {
  std::vector<ByteString> slots;
  std::vector<int> owners;
};
Layout LayOut(int locos, const std::vector<std::string>& tag = {}) {
  Layout layout;
  for (int slot = 0; slot < (locos + kLocosPerGroup - 1) / kLocosPerGroup * kSlotsPerGroup; ++slot) {
    const int n = slot / kSlotsPerGroup * kLocosPerGroup + slot % kLocosPerGroup + 1;
    const int row = slot % kSlotsPerGroup / kLocosPerGroup;
    const bool idle = n > locos;
    layout.slots.push_back(idle ? IdlePacketLine : Row(Fresh(n, tag.empty() ? "" : tag[static_cast<std::size_t>(n)]), row));
    layout.owners.push_back(idle ? kNoOwner : n);
  }
  return layout;
}

// Where a fresh piece meets the refresh, a locomotive's packet never comes within two
// packets of its own last one: the fresh piece takes its columns in another order, the
// stored piece after it starts with idle packets.
TEST(PieceSchedulerTest, SeamsKeepTwoPacketsBetweenTwoOfOneLocomotive) {
  const Layout stored = LayOut(6);
  struct Case {
    const char* why;
    int slotReached;
    std::vector<int> named;  // named after the first piece
    const char* pieces;      // the first four pieces, a bar after each
  };
  // clang-format off
  const Case cases[] = {
    {"nothing named: the stored stream as it is", 13, {},
        "4A 5A 6A | 4B 5B 6B | 1S 2S 3S | 1A 2A 3A | "},
    {"no locomotive of the seam named: their order", 13, {1, 2},
        "4A 5A 6A | 1S 2S idle 1A 2A idle 1B 2B idle | 4B 5B 6B | 1S 2S 3S | "},
    {"the refresh ending with 6: 6 in the last column", 13, {6},
        "4A 5A 6A | idle idle 6S idle idle 6A idle idle 6B | 4B 5B 6B | 1S 2S 3S | "},
    {"one packet after 5: 5 in the second column", 13, {5},
        "4A 5A 6A | idle 5S idle idle 5A idle idle 5B idle | 4B 5B 6B | 1S 2S 3S | "},
    {"two packets after 4: its place", 13, {4},
        "4A 5A 6A | 4S idle idle 4A idle idle 4B idle idle | 4B 5B 6B | 1S 2S 3S | "},
    {"both of the seam named: each moves back", 13, {5, 6, 1},
        "4A 5A 6A | 1S 5S 6S 1A 5A 6A 1B 5B 6B | 4B 5B 6B | 1S 2S 3S | "},
    {"a fresh piece ending with 4, the refresh opening with it", 10, {2, 3, 4},
        "4S 5S 6S | 2S 3S 4S 2A 3A 4A 2B 3B 4B | idle idle 4A 5A 6A | 4B 5B 6B | "},
    {"one packet after 4 in the fresh piece: one idle packet", 10, {2, 4},
        "4S 5S 6S | 2S 4S idle 2A 4A idle 2B 4B idle | idle 4A 5A 6A | 4B 5B 6B | "},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PieceScheduler scheduler(9, {.nextSlot = c.slotReached, .storedOwed = 0, .pending = {}, .taken = {}, .tail = {}});
    std::string sent = Names(scheduler.Next(stored.slots, stored.owners).packets) + "| ";
    for (int n : c.named) scheduler.AddFresh(n, Fresh(n));
    for (int piece = 1; piece < 4; ++piece) sent += Names(scheduler.Next(stored.slots, stored.owners).packets) + "| ";
    EXPECT_EQ(sent, c.pieces);
  }
}

// The same over a long run with locomotives named at random and their functions changed
// now and then, the stored stream rebuilt with their new packets as the station does.
TEST(PieceSchedulerTest, NoSeamBringsTwoPacketsOfOneLocomotiveCloser) {
  for (int slotsPerPiece : {9, 5}) {
    SCOPED_TRACE(slotsPerPiece);
    constexpr int kLocos = 8;
    std::mt19937 random(static_cast<unsigned>(slotsPerPiece));
    std::vector<std::string> tag(kLocos + 1);
    Layout stored = LayOut(kLocos, tag);
    PieceScheduler scheduler(slotsPerPiece);
    std::vector<ByteString> line;
    int fresh = 0;
    for (int piece = 0; piece < 3000; ++piece) {
      for (auto named = random() % 3; named > 0; --named) {
        const auto n = 1 + random() % kLocos;
        if (random() % 4 == 0) tag[n] = std::string("+").append(std::to_string(piece));
        stored = LayOut(kLocos, tag);
        scheduler.AddFresh(static_cast<int>(n), Fresh(static_cast<int>(n), tag[n]));
      }
      const Piece next = scheduler.Next(stored.slots, stored.owners);
      fresh += next.source == Piece::Source::Fresh ? 1 : 0;
      line.insert(line.end(), next.packets.begin(), next.packets.end());
    }
    std::map<int, std::size_t> last;  // locomotive -> its last packet's place on the line
    for (std::size_t at = 0; at < line.size(); ++at) {
      if (line[at] == IdlePacketLine) continue;
      const int n = std::stoi(line[at]);
      if (auto seen = last.find(n); seen != last.end()) {
        ASSERT_GE(at - seen->second, 3u) << "locomotive " << n << " at packet " << at;
      }
      last[n] = at;
    }
    EXPECT_GT(fresh, 500);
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
  PieceScheduler scheduler(9, {.nextSlot = 19, .storedOwed = 40, .pending = {}, .taken = {}, .tail = {}});
  scheduler.AddFresh(3, Fresh(3));
  scheduler.Restart();
  const Piece piece = scheduler.Next(Stored(27));
  EXPECT_EQ(piece.source, Piece::Source::Stored);
  EXPECT_EQ(piece.firstSlot, 1);
  EXPECT_TRUE(scheduler.state().pending.empty());
  EXPECT_EQ(scheduler.state().storedOwed, 0u);
}

// Without fresh packets, the pieces one after the other are the stored stream, round
// after round, whatever the piece size.
TEST(PieceSchedulerTest, WithoutFreshPacketsThePiecesAreTheStoredStreamInOrder) {
  for (int slotsPerPiece : {9, 8, 5, 1}) {
    for (int count : {9, 16, 297}) {
      SCOPED_TRACE(std::to_string(slotsPerPiece) + " slots a piece, " + std::to_string(count) + " slots");
      const std::vector<ByteString> stored = Stored(count);
      PieceScheduler scheduler(slotsPerPiece);
      std::vector<ByteString> sent;
      while (sent.size() < 3 * stored.size()) {
        const Piece piece = scheduler.Next(stored);
        ASSERT_FALSE(piece.packets.empty());
        ASSERT_LE(static_cast<int>(piece.packets.size()), std::min(slotsPerPiece, 3));
        sent.insert(sent.end(), piece.packets.begin(), piece.packets.end());
      }
      ASSERT_EQ(sent.size(), 3 * stored.size());
      for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], stored[i % stored.size()]) << i;
    }
  }
}

// Filling lines (empty, where a group is padded up to its end) never make a piece: the
// refresh passes over them to the next packets.
TEST(PieceSchedulerTest, FillingLinesMakeNoPiece) {
  std::vector<ByteString> stored = Stored(10);
  stored.resize(18);  // slots 11 to 18 fill the second group
  for (const char* name : {"e19", "e20", "e21"}) stored.push_back(name);
  PieceScheduler scheduler;
  std::string sent;
  for (int i = 0; i < 6; ++i) {
    const Piece piece = scheduler.Next(stored);
    ASSERT_FALSE(Names(piece.packets).empty());
    sent += Names(piece.packets);
  }
  EXPECT_EQ(sent, "s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 e19 e20 e21 s1 s2 s3 ");
}

// A fresh piece goes as soon as, and not before, as much stored line has gone out since
// the last fresh piece as that piece took.
TEST(PieceSchedulerTest, FreshPiecesWaitForTheirLineTimeInStoredPieces) {
  const std::vector<ByteString> stored = Stored(297);
  PieceScheduler scheduler;
  std::size_t lastFresh = 0;
  std::size_t storedSince = 0;
  int fresh = 0;
  for (int piece = 0; piece < 400; ++piece) {
    scheduler.AddFresh(1 + piece % 99, Fresh(1 + piece % 99));
    const Piece next = scheduler.Next(stored);
    if (next.source == Piece::Source::Fresh) {
      ++fresh;
      EXPECT_GE(storedSince, lastFresh) << "piece " << piece;
      lastFresh = LineBytes(next.packets);
      storedSince = 0;
    } else {
      EXPECT_LT(storedSince, lastFresh) << "piece " << piece << ": a fresh piece was due";
      storedSince += LineBytes(next.packets);
    }
  }
  EXPECT_GT(fresh, 20);
}

// The bound: with fresh packets waiting at every piece, every stored piece still goes out
// again within 2 S + F of line time, S a round of the stored stream and F a fresh piece.
TEST(PieceSchedulerTest, AWriterAtEveryPieceDelaysTheStoredRoundAtMostTwofold) {
  for (int slotsPerPiece : {9, 5}) {
    SCOPED_TRACE(slotsPerPiece);
    const std::vector<ByteString> stored = Stored(297);  // 99 locomotives
    PieceScheduler scheduler(slotsPerPiece);
    std::vector<Piece> pieces;
    for (std::size_t line = 0; line < 6 * LineBytes(stored);) {
      const int n = 1 + static_cast<int>(pieces.size()) % 99;
      scheduler.AddFresh(n, Fresh(n));
      pieces.push_back(scheduler.Next(stored));
      line += LineBytes(pieces.back().packets);
    }
    const test::RefreshGaps gaps = test::MeasureRefreshGaps(pieces);
    EXPECT_EQ(gaps.storedPieces, 99u);
    EXPECT_EQ(gaps.round, LineBytes(stored));
    EXPECT_LE(gaps.longest, gaps.Bound());
    EXPECT_GT(gaps.longest, gaps.round + gaps.round / 2) << "the fresh pieces do take their share of the line";
  }
}

}  // namespace
}  // namespace dcc
