// SPDX-License-Identifier: GPL-3.0-or-later
// A stop asked for from another thread while the line thread sits in the synchronous
// write of the start or of "Notaus-Reset" takes effect there: with 99 locomotives in the
// standard cycle that write is some 3,300 bytes (about 1.7 s of line), and the port
// closes after a small part of it, DTR lowered first, the reset allowed. Judged by the
// bytes on the simulated line, never by time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/station_controller.h"
#include "tests/support/station_line.h"

namespace dcc {
namespace {

using Kind = LineEvent::Kind;

// The frames of the line's last opening, and whether DTR went low right before it closed.
struct LastOpening {
  std::size_t frames = 0;
  bool closed = false;
  bool dtrLoweredThenClosed = false;
};
LastOpening Last(const std::vector<LineEvent>& events) {
  LastOpening last;
  const auto open = std::find_if(events.rbegin(), events.rend(), [](const LineEvent& e) { return e.What == Kind::Open; });
  for (auto e = open.base(); e != events.end(); ++e) {
    if (e->What == Kind::Tx) ++last.frames;
    if (e->What == Kind::Close) {
      last.closed = true;
      // Before the close, past any frame already under way: DTR low.
      for (auto before = std::make_reverse_iterator(e); before != events.rend(); ++before) {
        if (before->What == Kind::Tx) continue;
        last.dtrLoweredThenClosed = before->What == Kind::Dtr && before->Value == 0;
        break;
      }
    }
  }
  return last;
}

class StopDuringWriteTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    std::string all;
    for (int n = 1; n <= 99; ++n) {
      test::WriteLoco(n, "+05", "100000000");
      all += "Lok" + std::to_string(n) + "\r\n";
    }
    test::WriteFile("aktuell.txt", all);
    station_ = std::make_unique<StationController>(ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}});
    events_ = std::make_unique<test::StationEvents>(*station_);
    station_->RequestLoad();
  }
  void TearDown() override {
    events_.reset();
    station_.reset();
    WorkDirTest::TearDown();
  }

  // Another thread, standing for a server, asks for the stop once the line carries the
  // first frames of the opening the write began (`opening`: how many there have been).
  void StopFromAnotherThreadDuringTheWrite(std::size_t opening) {
    std::jthread server([&] {
      const bool writing = test::WaitWithoutEvents([&] {
        return watch_.Count(Kind::Open) >= opening && Last(watch_.Events()).frames >= 50;
      });
      if (writing) station_->RequestEmergencyStop();
    });
    server.join();
  }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::unique_ptr<StationController> station_;
  std::unique_ptr<test::StationEvents> events_;
};

TEST_F(StopDuringWriteTest, AStopAskedForDuringTheSynchronousWriteTakesEffectThere) {
  struct Case {
    const char* what;
    bool reset;  // stop the reset's write (after stopping the start's)
  };
  for (const Case c : {Case{"the start's write", false}, Case{"the reset's write", true}}) {
    SCOPED_TRACE(c.what);
    if (!c.reset) {
      station_->RequestStart();
      StopFromAnotherThreadDuringTheWrite(1);
    } else {
      test::RenameIntoPlace("aktuell.txt", test::kMarker);  // the reset polls the marker
      const std::size_t opening = watch_.Count(Kind::Open) + 1;
      ASSERT_TRUE(station_->RequestReset());
      StopFromAnotherThreadDuringTheWrite(opening);
    }
    ASSERT_TRUE(test::PumpUntil([&] { return station_->State().ResetAllowed; }));
    ASSERT_TRUE(test::Settle(*station_));
    line_.Statistics();  // the line brought up to now

    // The whole write was handed to the port; the line carried a small part of it.
    ASSERT_FALSE(events_->writes.empty());
    const std::size_t written = events_->writes.back().size();
    ASSERT_GT(written, 3000u) << "99 locomotives";
    const LastOpening last = Last(watch_.Events());
    EXPECT_TRUE(last.closed);
    EXPECT_TRUE(last.dtrLoweredThenClosed);
    EXPECT_GE(last.frames, 50u);
    EXPECT_LT(last.frames, written / 2) << "closed long before the write would have ended";
    EXPECT_FALSE(line_.IsOpen());
    EXPECT_EQ(station_->State(), (StationState{SignalState::Stopped, true, true}));
    EXPECT_TRUE(test::OnLineThread(*station_, [&] { return station_->StopActive; }));
    EXPECT_TRUE(events_->errors.empty()) << events_->errors.front();
  }
  // A later reset runs its write to the end.
  ASSERT_TRUE(station_->RequestReset());
  ASSERT_TRUE(test::PumpUntil([&] { return station_->State().Signal == SignalState::Running; }));
  EXPECT_TRUE(line_.IsOpen());
}

// The way out (the window closed, Ctrl+C) does not wait for the start's write either:
// the port closes at once, what was queued discarded, DTR left as it is.
TEST_F(StopDuringWriteTest, DestroyingTheStationDuringTheSynchronousWriteClosesAtOnce) {
  station_->RequestStart();
  ASSERT_TRUE(test::WaitWithoutEvents([&] { return Last(watch_.Events()).frames >= 50; }));
  events_.reset();
  station_.reset();
  line_.Statistics();
  const LastOpening last = Last(watch_.Events());
  EXPECT_TRUE(last.closed);
  EXPECT_FALSE(last.dtrLoweredThenClosed) << "DTR left as it is";
  EXPECT_LT(last.frames, 3000u / 2) << "closed long before the write would have ended";
  EXPECT_FALSE(line_.IsOpen());
}

}  // namespace
}  // namespace dcc
