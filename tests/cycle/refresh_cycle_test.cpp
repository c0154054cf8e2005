// SPDX-License-Identifier: GPL-3.0-or-later
// The refresh cycle driven deterministically: mailboxes written before given handlers,
// and the byte strings that each cycle hands the port compared.
//
// The cycle under test is the station's own: the real StationController's handlers
// (FormActivate, ComPort1TxEmpty, ResetbuttonClick) on the caller's thread, its port on a
// device that takes every byte at once (tests/support/instant_tty.h), the bytes as the
// controller reports them handed over. The reference is the window's refresh cycle as it
// was before the cycle moved into RefreshCycle, kept here step for step (RunBefore): the
// start polls and writes TrackStream, each transmit event writes TrackStream and then
// polls, and after an emergency stop events are ignored until "Notaus-Reset" polls and
// writes again.
#include "cycle/refresh_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_files/loco_status.h"
#include "controller/station_controller.h"
#include "encoder/fixed_lines.h"
#include "monitor/decoded_line.h"
#include "station/loco_packets.h"
#include "station/stream_preambles.h"
#include "tests/station/station_test_support.h"
#include "tests/support/event_pump.h"
#include "tests/support/instant_tty.h"
#include "tests/support/refresh_gaps.h"

namespace dcc {
namespace {

// Locomotive n drives forward at a speed of its own, with a function pattern of its own.
std::string SpeedLine(int n, int bump = 0) {
  const int speed = 2 + (n + bump) % 14;
  std::string line = n % 2 == 0 ? "+" : "-";
  if (speed < 10) line += "0";
  return line + std::to_string(speed);
}
void WriteLocos(int count) {
  for (int n = 1; n <= count; ++n) {
    test::WriteFile(SpeedFileName(n), SpeedLine(n) + "\r\n");
    std::string functions;
    for (int f = 0; f < 9; ++f) functions += ((n >> (f % 4)) & 1) != 0 ? "1\r\n" : "0\r\n";
    test::WriteFile(FunctionFileName(n), functions);
  }
}

// What a run handed the port, and what it reported.
struct Handed {
  bool start;  // the synchronous write of the start or of a reset
  ByteString bytes;
  friend bool operator==(const Handed&, const Handed&) = default;
};
struct Outcome {
  std::vector<Handed> writes;
  std::vector<std::string> failures;  // "<handler>: <message>"
  std::vector<int> writesAt;          // handler of each write
  std::vector<int> stopsAt;           // handlers whose poll ran the emergency stop
  std::vector<Piece> pieces;          // quick cycle: each piece handed over
};

// Before each handler h, the mailbox text written for h, and anything else to do then.
struct Plan {
  int locos = 12;
  int handlers = 40;
  int minPreamble = 0;
  std::map<int, std::string> mailboxes;
  std::map<int, std::function<void()>> also;
  std::function<void(StationCore&)> seed;  // the core's tables before the start
};

// The reference's steps: start, events, and the reset after a stop, as the window ran them.
struct Steps {
  std::function<void(StationCore&, const RefreshCycle::Write&)> start;
  std::function<void(StationCore&, const RefreshCycle::Write&, const std::function<bool()>&)> event;
};

Outcome Drive(const Plan& plan, const Steps& steps) {
  WriteLocos(plan.locos);
  test::WriteFile("aktuell.txt", "Lok 3\r\n");
  test::FakeTextBoxes boxes;
  test::RecordingStopper stopper;
  bool stopped = false;  // the window's StopActive
  stopper.on_stop = [&] { stopped = true; };
  StationCore core(boxes, stopper, plan.minPreamble);
  if (plan.seed) plan.seed(core);

  Outcome run;
  int handler = 0;
  const auto write = [&](bool start) {
    return [&, start](const ByteString& bytes) {
      if (stopped) throw std::runtime_error("WriteFile function failed (win error code: 6)");
      run.writes.push_back({start, bytes});
      run.writesAt.push_back(handler);
    };
  };
  bool started = false;
  for (; handler < plan.handlers; ++handler) {
    if (auto m = plan.mailboxes.find(handler); m != plan.mailboxes.end()) test::RenameIntoPlace("aktuell.txt", m->second);
    if (auto a = plan.also.find(handler); a != plan.also.end()) a->second();
    const int stopsBefore = stopper.calls;
    try {
      if (!started) {  // FormActivate
        started = true;
        core.PresetForStart();
        core.TrackStream = IdlePacketLine;
        steps.start(core, write(true));
      } else if (stopped) {  // "Notaus-Reset"
        stopped = false;
        steps.start(core, write(true));
      } else {
        steps.event(core, write(false), [&] { return stopped; });
      }
    } catch (const std::exception& e) {
      run.failures.push_back(std::to_string(handler) + ": " + e.what());
    }
    if (stopper.calls != stopsBefore) run.stopsAt.push_back(handler);
  }
  return run;
}

// The cycle before RefreshCycle, as the window ran it.
Outcome RunBefore(const Plan& plan) {
  return Drive(plan, {.start = [](StationCore& core, const RefreshCycle::Write& write) {
                        core.PollCommands();
                        write(core.TrackStream);
                      },
                      .event = [](StationCore& core, const RefreshCycle::Write& write, const std::function<bool()>&) {
                        write(core.TrackStream);
                        core.PollCommands();
                      }});
}

// The station's controller, counting the emergency stops its core asks for (each
// "Notaus", a second one in the same mailbox included), as RunBefore's stopper does.
class CountingStation : public StationController {
 public:
  using StationController::StationController;
  void EmergencyStop() override {
    ++stops;
    StationController::EmergencyStop();
  }
  int stops = 0;
};

// The real station through its handlers, as the port's events and the window's clicks
// run them: FormActivate first, then ComPort1TxEmpty for each event, and
// ResetbuttonClick while StopActive; with `extended`, --extended.
Outcome RunCycle(const Plan& plan, bool quick, bool extended = false) {
  WriteLocos(plan.locos);
  test::WriteFile("aktuell.txt", "Lok 3\r\n");
  test::InstantTty tty;
  CountingStation station(ControllerSettings{.Port = test::InstantTty::kPath,
                                             .Backends = tty.Backends(),
                                             .Signal = {.Preamble = plan.minPreamble, .QuickCycle = quick},
                                             .Extended = {.On = extended},
                                             .LineThread = false});
  if (plan.seed) plan.seed(station.Core);

  Outcome run;
  int handler = 0;
  bool start = false;  // inside the start or a reset
  QObject::connect(&station, &StationControl::LineBytesQueued, [&](const ByteString& bytes) {
    run.writes.push_back({start, bytes});
    run.writesAt.push_back(handler);
  });
  QObject::connect(&station, &StationControl::ErrorShown, [&](const QString& message) {
    run.failures.push_back(std::to_string(handler) + ": " + message.toStdString());
  });
  bool started = false;
  for (; handler < plan.handlers; ++handler) {
    if (auto m = plan.mailboxes.find(handler); m != plan.mailboxes.end()) test::RenameIntoPlace("aktuell.txt", m->second);
    if (auto a = plan.also.find(handler); a != plan.also.end()) a->second();
    const int stopsBefore = station.stops;
    const auto piecesBefore = station.Cycle.Pieces();
    if (!started) {
      started = start = true;
      station.FormActivate();
    } else if (station.StopActive) {
      start = true;
      station.ResetbuttonClick();
    } else {
      // The port raises the event once it has taken the last write: its record is free.
      EXPECT_TRUE(test::WaitWithoutEvents([&] { return !station.TxAsync->InFlight(); }));
      start = false;
      station.ComPort1TxEmpty();
    }
    if (station.stops != stopsBefore) run.stopsAt.push_back(handler);
    if (station.Cycle.Pieces() != piecesBefore) run.pieces.push_back(station.Cycle.LastPiece());
  }
  return run;
}
Outcome RunQuick(const Plan& plan) { return RunCycle(plan, true); }

// A plan with every kind of mailbox: locomotives named, named again with a changed
// file, a number that does not convert, the marker appended to, number 0, a missing
// file, "Notaus" and the reset after it, a lone "Notaus".
Plan EveryKindOfMailbox() {
  Plan plan;
  plan.mailboxes = {
      {0, "Lok01\r\nLok02\r\nLok03\r\n"},
      {3, "Lok05\r\nLok07\r\n"},
      {6, "Lok12\r\nLok 2\r\nLok4\r\n"},
      {9, "Lok05\r\nx\r\n"},
      {11, "Lok7x\r\nLok01\r\n"},
      {13, "Lok 3\r\nLok11\r\n"},
      {15, "Lok00\r\nLok08\r\nLok09\r\nLok10\r\n"},
      {18, "Lok40\r\nLok06\r\n"},
      {20, "Lok06\r\nLok01\r\n"},
      {23, "Notaus\r\nLok06\r\n"},
      {24, "Notaus\r\nLok02\r\n"},
      {27, "Lok06\r\nLok02\r\n"},
      {31, "Notaus\r\n"},
      {34, "Lok09\r\nLok1\r\n"},
  };
  plan.also = {{9, [] { test::WriteFile(SpeedFileName(5), SpeedLine(5, 3) + "\r\n"); }},
               {13, [] { test::WriteFile(SpeedFileName(40), "+07\r\n"); }}};
  return plan;
}

class RefreshCycleTest : public test::WorkDirTest {};

// A piece lasts no longer than a group of nine on the standard line: as many slots as fit.
TEST(SlotsPerPieceTest, AsManySlotsAsFitInTheStandardGroupTime) {
  const auto seconds = [](int slotCount, unsigned baud, int preamble) {
    const std::vector<ByteString> lines(static_cast<std::size_t>(slotCount), IdlePacketLine);
    return static_cast<double>(JoinPacketLines(lines, preamble).size()) * 10 / baud;
  };
  const double group = seconds(kSlotsPerGroup, 19200, 0);
  EXPECT_EQ(SlotsPerPiece(19200, 0), kSlotsPerGroup);
  for (unsigned baud : {19200u, 17241u, 16457u, 15625u}) {
    for (int preamble : {0, 14, 20, 30}) {
      SCOPED_TRACE(std::to_string(baud) + " baud, preamble " + std::to_string(preamble));
      const int slotCount = SlotsPerPiece(baud, preamble);
      ASSERT_GE(slotCount, 1);
      EXPECT_LE(seconds(slotCount, baud, preamble), group * (1 + 1e-9));
      if (slotCount < kSlotsPerGroup) {
        EXPECT_GT(seconds(slotCount + 1, baud, preamble), group);
      }
    }
  }
  EXPECT_LT(SlotsPerPiece(16457, 0), kSlotsPerGroup);
  EXPECT_LT(SlotsPerPiece(19200, 14), kSlotsPerGroup);
}

// --- The standard cycle: byte for byte as before ---

// With --extended and no line of its own in any mailbox, the same again.
TEST_F(RefreshCycleTest, TheStandardCycleHandsThePortExactlyTheBytesItDidBefore) {
  for (const bool extended : {false, true}) {
  for (int preamble : {0, 14}) {
    SCOPED_TRACE(std::to_string(preamble) + (extended ? " --extended" : ""));
    Plan plan = EveryKindOfMailbox();
    plan.minPreamble = preamble;
    const Outcome before = RunBefore(plan);
    const Outcome now = RunCycle(plan, false, extended);
    ASSERT_GT(before.writes.size(), 30u);
    EXPECT_EQ(before.stopsAt, (std::vector<int>{23, 24, 31})) << "the plan reaches every stop";
    EXPECT_EQ(before.failures.size(), 5u) << "Lok7x twice, Lok40F missing twice, the reset's write after a stop";
    EXPECT_EQ(now.failures, before.failures);
    EXPECT_EQ(now.stopsAt, before.stopsAt);
    EXPECT_EQ(now.writesAt, before.writesAt);
    ASSERT_EQ(now.writes.size(), before.writes.size());
    for (std::size_t i = 0; i < before.writes.size(); ++i) ASSERT_EQ(now.writes[i], before.writes[i]) << "write " << i;
    if (extended) {
      EXPECT_EQ(RunCycle(plan, true, true).writes, RunQuick(plan).writes) << "the quick cycle as well";
    }
  }
  }
}

// --- The quick cycle ---

// The packets of each write, decoded on their own, one after the other.
std::vector<ByteString> Packets(const std::vector<Handed>& writes) {
  std::vector<ByteString> packets;
  for (const Handed& w : writes) {
    const DecodedLine line = DecodeLine(w.bytes);
    EXPECT_TRUE(line.faults.empty());
    for (const Packet& p : line.packets) packets.push_back(p.bytes);
  }
  return packets;
}

// Locomotives named before the start, as an earlier run of the station would leave them,
// and no mailbox since: the quick cycle sends the standard cycle's packets in its order;
// with --extended (and no line of its own) the same bytes as without.
TEST_F(RefreshCycleTest, WithoutMailboxesTheQuickCycleSendsTheSamePacketsInTheSameOrder) {
  for (const bool extended : {false, true}) {
  for (int preamble : {0, 14}) {
    for (int locos : {1, 4, 12, 99}) {
      SCOPED_TRACE(std::to_string(locos) + " locomotives, preamble " + std::to_string(preamble));
      Plan plan;
      plan.locos = locos;
      plan.minPreamble = preamble;
      plan.seed = [locos](StationCore& core) {
        for (int n = 1; n <= locos; ++n) {
          core.EverListed[static_cast<std::size_t>(n)] = 1;
          core.StoredStatus[static_cast<std::size_t>(n)] = core.ReadLocoFiles(n);
        }
      };
      const int streams = 4;
      const int slotCount = std::max(kSlotsPerGroup, FirstSlot(locos) + kGroupTwoOffset);
      const int piecesPerStream = 3 * ((slotCount + kSlotsPerGroup - 1) / kSlotsPerGroup);  // three to a group
      plan.handlers = streams;
      const Outcome standard = RunCycle(plan, false, extended);
      plan.handlers = streams * piecesPerStream;
      const Outcome quick = RunCycle(plan, true, extended);
      if (extended) {
        EXPECT_EQ(quick.writes, RunQuick(plan).writes) << "byte for byte as without --extended";
      }
      ASSERT_EQ(quick.writes.size(), static_cast<std::size_t>(streams * piecesPerStream));
      EXPECT_TRUE(quick.failures.empty());
      const std::vector<ByteString> expected = Packets(standard.writes);
      EXPECT_EQ(Packets(quick.writes), expected);
      if (preamble == 0) {
        ByteString a, b;
        for (const Handed& w : standard.writes) a += w.bytes;
        for (const Handed& w : quick.writes) b += w.bytes;
        EXPECT_EQ(a, b) << "joined as they are, the pieces are the streams byte for byte";
      }
      for (const Piece& p : quick.pieces) EXPECT_EQ(p.source, Piece::Source::Stored);
    }
  }
  }
}

// The speed packet a locomotive's files give now.
ByteString SpeedPacket(StationCore& core, int n) { return ComposeLocoPackets(core.ReadLocoFiles(n)).speed; }

// With 99 locomotives refreshed, a mailbox goes out in the piece queued right after the
// poll that read it, then the stored refresh resumes where it was cut.
TEST_F(RefreshCycleTest, AMailboxGoesOutInThePieceAfterThePollThatReadsIt) {
  Plan plan;
  plan.locos = 99;
  plan.handlers = 200;
  std::string all;
  for (int n = 1; n <= 99; ++n) all += "Lok" + std::to_string(n) + "\r\n";
  plan.mailboxes = {{0, all}, {160, "Lok50\r\nLok 7\r\n"}};
  plan.also = {{160, [] { test::WriteFile(SpeedFileName(50), "+15\r\n"); }}};
  const Outcome run = RunQuick(plan);
  ASSERT_TRUE(run.failures.empty()) << run.failures.front();
  ASSERT_EQ(run.pieces.size(), 200u);

  // The start's mailbox: 33 fresh pieces, the first at once, each further one as soon as
  // as much stored line has gone out since the one before as that one took.
  int fresh = 0;
  std::size_t owed = 0;
  for (std::size_t i = 0; i < 160; ++i) {
    const Piece& p = run.pieces[i];
    SCOPED_TRACE(i);
    if (fresh < 33) {
      EXPECT_EQ(p.source == Piece::Source::Fresh, owed == 0);
    }
    if (p.source == Piece::Source::Fresh) {
      ++fresh;
      owed = LineBytes(p.packets);
    } else {
      owed -= std::min(owed, LineBytes(p.packets));
    }
  }
  EXPECT_EQ(fresh, 33);
  // Handler 160 polled the new mailbox and queued its piece at once.
  const Piece& piece = run.pieces[160];
  ASSERT_EQ(piece.source, Piece::Source::Fresh);
  EXPECT_EQ(piece.locos, (std::vector<int>{7, 50}));
  test::FakeTextBoxes boxes;
  test::RecordingStopper stopper;
  StationCore reader(boxes, stopper);
  EXPECT_EQ(piece.packets[1], SpeedPacket(reader, 50));
  // The stored refresh goes on at the slot where it was cut.
  const Piece& before = run.pieces[159];
  const Piece& after = run.pieces[161];
  ASSERT_EQ(before.source, Piece::Source::Stored);
  ASSERT_EQ(after.source, Piece::Source::Stored);
  const int next = before.firstSlot + static_cast<int>(before.packets.size());
  EXPECT_EQ(after.firstSlot, next > 297 ? 1 : next);
  // And from then on the stored pieces carry locomotive 50's new speed, never its old one.
  bool seenInStored = false;
  for (std::size_t i = 161; i < run.pieces.size(); ++i)
    for (const ByteString& p : run.pieces[i].packets) seenInStored = seenInStored || p == SpeedPacket(reader, 50);
  EXPECT_TRUE(seenInStored);
}

// "Notaus" stops the signal at the poll that reads it: that handler queues nothing.
TEST_F(RefreshCycleTest, NotausStopsAtThePollThatReadsIt) {
  Plan plan;
  plan.handlers = 12;
  plan.mailboxes = {{0, "Lok01\r\nLok02\r\n"}, {5, "Lok03\r\nNotaus\r\n"}, {8, "Notaus\r\n"}};
  const Outcome run = RunQuick(plan);
  EXPECT_EQ(run.stopsAt, (std::vector<int>{5, 8}));
  EXPECT_EQ(run.writesAt, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 9, 10, 11}))
      << "nothing at the stops; the reset after each starts again";
  EXPECT_TRUE(run.failures.empty());
}

// A writer that puts a new mailbox in place at every poll after the first `settled`
// handlers, naming one of five locomotives (and "Lok 3") with a new function state each
// time, so that the fresh pieces carry the function rows, while 99 are refreshed.
constexpr std::size_t kSettled = 150;  // the start's 33 fresh pieces are out by then
Plan WriterAtEveryPoll() {
  Plan plan;
  plan.locos = 99;
  plan.handlers = 700;
  std::string all;
  for (int n = 1; n <= 99; ++n) all += "Lok" + std::to_string(n) + "\r\n";
  plan.mailboxes[0] = all;
  for (int h = static_cast<int>(kSettled); h < plan.handlers; ++h) {
    const int n = 1 + h % 5;
    plan.mailboxes[h] = "Lok" + std::to_string(n) + "\r\nLok 3\r\n";
    const std::string f1 = h % 2 == 0 ? "1\r\n" : "0\r\n";
    plan.also[h] = [n, f1] { test::WriteFile(FunctionFileName(n), "0\r\n" + f1 + "0\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n"); };
  }
  return plan;
}

// Across every seam of that run, as on the line: two packets to one decoder keep two
// others between them, as inside a group of the refresh.
TEST_F(RefreshCycleTest, AcrossTheSeamsTwoPacketsToOneDecoderKeepTwoOthersBetween) {
  const Outcome run = RunQuick(WriterAtEveryPoll());
  ASSERT_TRUE(run.failures.empty());
  const std::vector<ByteString> packets = Packets(run.writes);
  std::map<unsigned char, std::size_t> last;  // address -> place of its last packet
  std::size_t checked = 0;
  for (std::size_t at = 0; at < packets.size(); ++at) {
    const auto address = static_cast<unsigned char>(packets[at].front());
    if (address == 0xFF) continue;  // idle
    if (auto seen = last.find(address); seen != last.end()) {
      ASSERT_GE(at - seen->second, 3u) << "address " << int{address} << " at packet " << at;
      ++checked;
    }
    last[address] = at;
  }
  EXPECT_GT(checked, packets.size() / 2);
}

// The same writer: every stored piece still goes out again within 2 S + F of line time,
// S a round of the stored stream and F the longest fresh piece.
TEST_F(RefreshCycleTest, AMailboxAtEveryPollDoesNotStarveTheStoredRefresh) {
  const Plan plan = WriterAtEveryPoll();
  const std::size_t settled = kSettled;
  const Outcome run = RunQuick(plan);
  ASSERT_TRUE(run.failures.empty());

  const test::RefreshGaps gaps = test::MeasureRefreshGaps(run.pieces, settled);
  EXPECT_EQ(gaps.storedPieces, 99u) << "every piece of the stored stream, three to a group";
  EXPECT_LE(gaps.longest, gaps.Bound());
  EXPECT_GT(gaps.longest, gaps.round + gaps.round / 2) << "the writer's fresh pieces do delay the refresh";
  EXPECT_GT(gaps.freshBytes, gaps.storedBytes / 2) << "and take a good share of the line";
  const auto withFunctions = std::count_if(run.pieces.begin() + static_cast<std::ptrdiff_t>(settled), run.pieces.end(),
                                           [](const Piece& p) { return p.source == Piece::Source::Fresh && p.packets.size() > 3; });
  EXPECT_GT(withFunctions, 50) << "fresh pieces with function rows";
}

}  // namespace
}  // namespace dcc
