// SPDX-License-Identifier: GPL-3.0-or-later
// The quick cycle and the start without a rest, end to end: the real station and its
// window on the simulated line. Counted in pieces (transmit events after the poll that took a mailbox),
// never in milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/encode_message.h"
#include "encoder/fixed_lines.h"
#include "station/loco_packets.h"
#include "command_files/loco_status.h"
#include "window/main_window.h"
#include "tests/support/refresh_gaps.h"
#include "window_test_support.h"

namespace dcc {
namespace {

using Kind = LineEvent::Kind;

// Locomotive n drives at a speed of its own with the light on.
std::string SpeedLine(int n) {
  const int speed = 2 + n % 14;
  return std::string(speed < 10 ? "+0" : "+").append(std::to_string(speed));
}
void WriteLocos(int count) {
  for (int n = 1; n <= count; ++n) test::WriteLoco(n, SpeedLine(n), "100000000");
}

class QuickCycleWindowTest : public test::WorkDirTest {
 protected:
  void TearDown() override {
    windowed_.reset();
    std::fclose(log_);
    WorkDirTest::TearDown();
  }

  // The station, with `locos` locomotives known to the core as an earlier run leaves
  // them (named, their files read), so that the stored refresh runs from the start.
  void Build(SignalOptions signal, int locos) {
    WriteLocos(locos);
    test::WriteFile("aktuell.txt", test::kMarker);
    windowed_ = std::make_unique<test::WindowedStation>(
        ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}, .Signal = signal}, WindowSettings{.ErrorLog = log_});
    form_ = &windowed_->form;
    station_ = &windowed_->station;
    test::OnLineThread(*station_, [&] {
      for (int n = 1; n <= locos; ++n) {
        station_->Core.EverListed[static_cast<std::size_t>(n)] = 1;
        station_->Core.StoredStatus[static_cast<std::size_t>(n)] = station_->Core.ReadLocoFiles(n);
      }
    });
    // Direct, and connected after the controller's own handler: runs on the line thread
    // right after each poll and queueing.
    QObject::connect(&station_->ComPort1, &TComPort::OnTxEmpty, [this] {
      std::lock_guard lock(mutex_);
      ++events_;
      if (station_->Cycle.Pieces() != piecesSeen_) {
        piecesSeen_ = station_->Cycle.Pieces();
        pieces_.push_back(station_->Cycle.LastPiece());
      }
      if (afterEvent_) afterEvent_();
    });
  }

  void Start() {
    ASSERT_TRUE(windowed_->Start());
    const unsigned long long pieces = test::OnLineThread(*station_, [&] { return station_->Cycle.Pieces(); });
    std::lock_guard lock(mutex_);
    piecesSeen_ = pieces;
  }

  // What the events share with the test, read or changed under their mutex.
  template <class Read>
  auto Locked(Read read) {
    std::lock_guard lock(mutex_);
    return read();
  }

  // Waits for n more transmit events, then for the reserve queued by the last of them.
  void WaitEvents(int n) {
    const int until = Locked([&] { return events_; }) + n;
    ASSERT_TRUE(test::PumpUntil([&] { return Locked([&] { return events_ >= until; }); }))
        << "events: " << Locked([&] { return events_; });
    test::PumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(station_->ComPort1.TxEmptyReserve) +
                  std::chrono::milliseconds(20));
  }

  // Runs on the line thread after each event's handler, the mutex held.
  void AfterEvent(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    afterEvent_ = std::move(call);
  }

  QStringList Boxes() const { return form_->Errors().OpenTexts(); }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<test::WindowedStation> windowed_;
  TForm1* form_ = nullptr;
  StationController* station_ = nullptr;
  std::mutex mutex_;  // guards the members below, which the line thread's events write
  int events_ = 0;
  unsigned long long piecesSeen_ = 0;
  std::vector<Piece> pieces_;  // each piece queued at an event, in order
  std::function<void()> afterEvent_;
};

// The speed packet of locomotive 50 at "+15", as the line carries it.
const ByteString kNewSpeed50 = test::PacketBytes(50, 0x60 + 0x10 + 15);

TEST_F(QuickCycleWindowTest, AMailboxGoesOutInThePieceAfterThePollThatReadsItWith99Locomotives) {
  Build({.QuickCycle = true}, 99);
  Start();
  WaitEvents(3);

  int writtenAt = -1;  // pieces queued when the mailbox was written
  int takenAt = -1;    // pieces queued when the poll that took it had queued its own
  Piece taken;
  AfterEvent([&] {
    if (writtenAt < 0) {
      test::WriteLoco(50, "+15", "100000000");
      test::RenameIntoPlace("aktuell.txt", "Lok50\r\nLok 7\r\n");
      writtenAt = static_cast<int>(pieces_.size());
    } else if (takenAt < 0 && station_->Core.ListedNow[50] == 1) {
      takenAt = static_cast<int>(pieces_.size());
      taken = pieces_.back();
    }
  });
  ASSERT_TRUE(test::PumpUntil([&] { return Locked([&] { return takenAt >= 0; }); }));
  WaitEvents(2);
  AfterEvent(nullptr);

  EXPECT_EQ(takenAt, writtenAt + 1) << "the next event's poll took it and queued it";
  EXPECT_EQ(taken.source, Piece::Source::Fresh);
  EXPECT_EQ(taken.locos, (std::vector<int>{7, 50}));
  const std::vector<Packet> packets = watch_.Decoded().packets;
  const auto sent = std::find_if(packets.begin(), packets.end(), [](const Packet& p) { return p.bytes == kNewSpeed50; });
  ASSERT_NE(sent, packets.end()) << "on the line";
  EXPECT_TRUE(sent->valid);
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

TEST_F(QuickCycleWindowTest, NotausStopsTheSignalAtThePollThatReadsIt) {
  Build({.QuickCycle = true}, 99);
  Start();
  WaitEvents(2);

  unsigned long long writtenAt = 0;
  bool written = false;
  unsigned long long stoppedAt = 0;
  bool closedInThatEvent = false;
  // Right after each event's handler: where the original checks ran between events.
  AfterEvent([&] {
    if (!written) {
      test::RenameIntoPlace("aktuell.txt", "Lok01\r\nNotaus\r\n");
      written = true;
      writtenAt = station_->Cycle.Pieces();
    } else if (station_->StopActive && stoppedAt == 0) {
      stoppedAt = station_->Cycle.Pieces();
      closedInThatEvent = !station_->ComPort1.Connected();
    }
  });
  ASSERT_TRUE(test::PumpUntil([&] { return Locked([&] { return stoppedAt != 0; }); }));
  test::PumpFor(std::chrono::milliseconds(100));
  AfterEvent(nullptr);
  ASSERT_TRUE(test::Settle(*station_));

  EXPECT_EQ(stoppedAt, writtenAt) << "no piece queued between the write and the stop";
  EXPECT_TRUE(closedInThatEvent);
  EXPECT_TRUE(form_->Resetbutton->isEnabled());
  const std::vector<LineEvent> events = watch_.Events();
  ASSERT_EQ(events.back().What, Kind::Close);
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

// A writer that puts a new mailbox in place right after every poll: every stored piece
// still goes out again within the bound, two rounds of the stored stream and a fresh
// piece of line time.
TEST_F(QuickCycleWindowTest, WithAMailboxAtEveryPollEveryLocomotiveIsRefreshedWithinTheBound) {
  Build({.QuickCycle = true}, 12);
  Start();
  int written = 0;
  AfterEvent([&] {
    ++written;
    test::RenameIntoPlace("aktuell.txt", "Lok" + std::to_string(1 + written % 12) + "\r\nLok 3\r\n");
  });
  WaitEvents(100);
  AfterEvent(nullptr);

  const test::RefreshGaps gaps = test::MeasureRefreshGaps(Locked([&] { return pieces_; }), 2);  // from the first mailbox on
  EXPECT_EQ(gaps.storedPieces, 12u) << "three pieces to a group of three locomotives";
  EXPECT_LE(gaps.longest, gaps.Bound());
  EXPECT_GT(gaps.freshBytes, gaps.storedBytes / 2) << "the writer's mailboxes took their share";
  for (const Packet& p : watch_.Decoded().packets) EXPECT_TRUE(p.valid);
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

TEST_F(QuickCycleWindowTest, APreambleOf14HoldsAcrossEverySeam) {
  Build({.Preamble = 14, .QuickCycle = true, .TxReserve = test::kReserveNoDelayReaches}, 12);
  Start();
  int written = 0;
  AfterEvent([&] {
    if (++written % 3 == 0) test::RenameIntoPlace("aktuell.txt", "Lok" + std::to_string(written % 12 + 1) + "\r\nLok 5\r\n");
  });
  WaitEvents(24);
  AfterEvent(nullptr);

  int fresh = 0;
  for (const Piece& p : Locked([&] { return pieces_; })) fresh += p.source == Piece::Source::Fresh ? 1 : 0;
  EXPECT_GE(fresh, 4) << "seams on both sides of fresh pieces";
  const DecodedLine line = watch_.Decoded();
  ASSERT_GE(line.packets.size(), 24u * 3);  // every piece has three packets or more
  for (std::size_t i = 0; i < line.packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(line.packets[i].valid);
    EXPECT_GE(line.packets[i].preamble, 14);
  }
  EXPECT_EQ(line.stats.bitErrors, 0u);
}

// Both cycles: the synchronous write of the start and of "Notaus-Reset" returns with the
// reserve still queued, so the first event's stream or piece follows it without an idle
// line, and the last packet of the first stream decodes.
TEST_F(QuickCycleWindowTest, AfterTheStartAndAfterAResetTheLineDoesNotRest) {
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick cycle" : "standard cycle");
    Locked([&] {
      events_ = 0;
      pieces_.clear();
    });
    const std::size_t from = watch_.Events().size();
    Build({.QuickCycle = quick, .TxReserve = test::kReserveNoDelayReaches}, 2);
    test::RenameIntoPlace("aktuell.txt", "Lok01\r\nLok02\r\n");
    Start();
    WaitEvents(3);
    test::RenameIntoPlace("aktuell.txt", "Notaus\r\nLok01\r\n");
    ASSERT_TRUE(test::PumpUntil([&] { return form_->Resetbutton->isEnabled(); }));
    form_->Resetbutton->click();
    WaitEvents(3);

    // The first write at each opening: the nine slots of the two locomotives.
    const ByteString first = test::OnLineThread(*station_, [&] {
      ByteString lines;
      for (int slot = 1; slot <= 9; ++slot) lines += station_->Core.Slots[static_cast<std::size_t>(slot)];
      return lines;
    });
    const std::vector<LineEvent> events = watch_.Events();
    int openings = 0;
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].What != Kind::Open) continue;
      ++openings;
      std::vector<LineEvent> tx;
      for (std::size_t j = i + 1; j < events.size() && events[j].What != Kind::Close; ++j)
        if (events[j].What == Kind::Tx) tx.push_back(events[j]);
      ASSERT_GT(tx.size(), 2 * first.size());
      ByteString sent;
      for (std::size_t j = 0; j < first.size(); ++j) sent.push_back(static_cast<char>(tx[j].Value));
      EXPECT_EQ(sent, first);
      const LineEvent& last = tx[first.size() - 1];
      EXPECT_EQ(tx[first.size()].Time - (last.Time + last.Frame), std::chrono::nanoseconds(0))
          << "opening " << openings << ": the line rests after the synchronous write";
      // The two streams from the opening on, decoded: every packet whole, the first
      // stream's last one included.
      const std::vector<LineEvent> span(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(2 * first.size()));
      const DecodedLine decoded = test::DecodeEvents(span);
      EXPECT_EQ(decoded.stats.bitErrors, 0u);
      ASSERT_GE(decoded.packets.size(), 17u);
      for (const Packet& p : decoded.packets) EXPECT_TRUE(p.valid);
    }
    EXPECT_EQ(openings, 2) << "the start and the reset";
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
    windowed_.reset();
  }
}

}  // namespace
}  // namespace dcc
