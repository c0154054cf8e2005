// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's one state and what it hands its listeners: the state published at
// every change (StateChanged, the snapshot, StopActive alike), the text boxes' contents
// as copies cut to what a box shows, the marker text kept as a copy, snapshots that
// never wait for the line thread, and real-time priority for exactly its two threads.
#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_files/loco_status.h"
#include "command_files/mailbox.h"
#include "controller/station_controller.h"
#include "tests/support/station_line.h"

namespace dcc {
namespace {

using Kind = LineEvent::Kind;

class StationStateTest : public test::WorkDirTest {
 protected:
  void TearDown() override {
    events_.reset();
    station_.reset();
    WorkDirTest::TearDown();
  }

  void Build(ControllerSettings settings = {}) {
    settings.Port = "sim";
    settings.Backends.Sim = &line_;
    station_ = std::make_unique<StationController>(std::move(settings));
    events_ = std::make_unique<test::StationEvents>(*station_);
    station_->RequestLoad();
  }
  void Start() {
    station_->RequestStart();
    ASSERT_TRUE(test::PumpUntil([&] { return station_->State().Started; }));
    Settle();
  }
  void Settle() { ASSERT_TRUE(test::Settle(*station_)); }
  bool StopActive() { return test::OnLineThread(*station_, [&] { return station_->StopActive; }); }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::unique_ptr<StationController> station_;
  std::unique_ptr<test::StationEvents> events_;
};

// Each step of a run, and the state it leaves: published at each change (StateChanged),
// in the snapshot and in StopActive alike, so that "Notaus-Reset" is allowed exactly while
// StopActive holds.
TEST_F(StationStateTest, EveryChangeOfTheStateIsPublishedOnceAndAgreesEverywhere) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build();
  struct Step {
    const char* what;
    std::function<void()> run;
    StationState after;
  };
  const auto stopped = [] { return std::string(test::ReadFile("aktuell.txt")) == test::kMarker; };
  const Step steps[] = {
      {"built and loaded", [] {}, {SignalState::Stopped, false, false}},
      {"started", [&] { station_->RequestStart(); }, {SignalState::Running, false, true}},
      {"stopped from outside", [&] { station_->RequestEmergencyStop(); }, {SignalState::Stopped, true, true}},
      {"reset", [&] { EXPECT_TRUE(station_->RequestReset()); }, {SignalState::Running, false, true}},
      {"stopped by the mailbox",
       [&] {
         test::RenameIntoPlace("aktuell.txt", "Notaus\r\n");
         ASSERT_TRUE(test::PumpUntil([&] { return stopped() && station_->State().ResetAllowed; }));
       },
       {SignalState::Stopped, true, true}},
      {"Ende while stopped leaves the reset allowed",
       [&] { station_->RequestEnde(); },  // DTR on the closed port: reported, nothing else
       {SignalState::Stopped, true, true}},
      {"reset", [&] { EXPECT_TRUE(station_->RequestReset()); }, {SignalState::Running, false, true}},
      {"Ende", [&] { station_->RequestEnde(); }, {SignalState::Stopped, false, true}},
      {"no reset after Ende", [&] { EXPECT_FALSE(station_->RequestReset()); }, {SignalState::Stopped, false, true}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t before = events_->states.size();
    step.run();
    Settle();
    EXPECT_EQ(station_->State(), step.after);
    EXPECT_EQ(StopActive(), step.after.ResetAllowed);
    const StationSnapshot snapshot = station_->Snapshot();
    EXPECT_EQ(snapshot.Signal, step.after.Signal);
    EXPECT_EQ(snapshot.ResetAllowed, step.after.ResetAllowed);
    EXPECT_EQ(snapshot.Started, step.after.Started);
    if (events_->states.size() > before) {
      EXPECT_EQ(events_->states.back(), step.after) << "the last publication is the state";
    }
  }
  // Published only on a change.
  for (std::size_t i = 1; i < events_->states.size(); ++i) EXPECT_NE(events_->states[i], events_->states[i - 1]) << i;
  EXPECT_GE(events_->states.size(), 7u);
  EXPECT_EQ(events_->errors, std::vector<std::string>{"EscapeCommFunction function failed (win error code: 6)"});
}

// A lost port takes the state an emergency stop leaves, with the signal "port lost";
// the reset is allowed, and once the adapter is back it restarts the signal.
TEST_F(StationStateTest, ALostPortAllowsTheResetThatRestartsTheSignal) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build();
  Start();
  line_.Unplug();
  ASSERT_TRUE(test::PumpUntil([&] { return station_->State().Signal == SignalState::PortLost; }));
  Settle();
  EXPECT_EQ(station_->State(), (StationState{SignalState::PortLost, true, true}));
  EXPECT_TRUE(StopActive());
  line_.Plug();
  EXPECT_TRUE(station_->RequestReset());
  Settle();
  EXPECT_EQ(station_->State(), (StationState{SignalState::Running, false, true}));
  EXPECT_TRUE(line_.IsOpen());
}

// The mailbox and the last locomotive file as copies cut to what a box shows: the
// mailbox at every poll, the locomotive file once per handler, the last one read.
TEST_F(StationStateTest, TheTextBoxesGetCopiesCutToWhatABoxShows) {
  test::WriteFile("aktuell.txt", test::kMarker);
  for (int n = 1; n <= 3; ++n) test::WriteLoco(n, "+0" + std::to_string(n + 2), "100000000");
  Build();
  Start();
  ASSERT_FALSE(events_->inputMemo.empty());
  EXPECT_EQ(events_->inputMemo.back(), (ShownFile{ByteString(test::kMarker), 0}));

  const std::size_t lokSBefore = events_->lokSMemo.size();
  test::RenameIntoPlace("aktuell.txt", "Lok01\r\nLok02\r\nLok03\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return events_->lokSMemo.size() > lokSBefore; }));
  Settle();
  ASSERT_EQ(events_->lokSMemo.size(), lokSBefore + 1) << "six files read by one poll, one posted";
  EXPECT_EQ(events_->lokSMemo.back(), (ShownFile{"1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n", 0}))
      << "locomotive 3's function file, the last read";

  // A mailbox of 64 KB: the copy is the beginning a box shows, with what it left out.
  std::string large = "Lok01\r\n";
  while (large.size() < kMailboxLimit - 7) large += "x\r\n";
  large.resize(kMailboxLimit - 7, 'x');
  large += "Lok02\r\n";
  test::RenameIntoPlace("aktuell.txt", large);
  ASSERT_TRUE(test::PumpUntil([&] {
    return std::any_of(events_->inputMemo.begin(), events_->inputMemo.end(),
                       [](const ShownFile& f) { return f.LeftOut > 0; });
  }));
  const auto cut = std::find_if(events_->inputMemo.begin(), events_->inputMemo.end(),
                                [](const ShownFile& f) { return f.LeftOut > 0; });
  EXPECT_EQ(cut->Bytes, ByteString(ShownPart(large)));
  EXPECT_LE(cut->Bytes.size(), kShownBytes);
  EXPECT_EQ(cut->Bytes.size() + cut->LeftOut, large.size());
}

// The poll writes the marker box's lines into the mailbox from the controller's own
// copy, which any thread replaces.
TEST_F(StationStateTest, TheMarkerComesFromTheCopyOfTheMarkerBox) {
  test::WriteFile("aktuell.txt", test::kMarker);
  test::WriteLoco(1, "+05", "100000000");
  test::WriteLoco(2, "-07", "000000000");
  Build();
  Start();
  std::jthread other([&] { station_->SetLeerMemoText("leerMemo\nZeile zwei"); });
  other.join();
  test::RenameIntoPlace("aktuell.txt", "Lok01\r\nLok02\r\n");
  const ByteString marker = MarkerText({"leerMemo", "Zeile zwei"});
  EXPECT_EQ(marker, "Lok 3\r\nZeile zwei\r\n");
  EXPECT_TRUE(test::PumpUntil([&] { return test::ReadFile("aktuell.txt") == marker; }));
  EXPECT_TRUE(events_->errors.empty());
}

// While the line thread sits in the start's synchronous write (99 locomotives, about
// 1.7 s of line), a snapshot, a state and a reset request from another thread return
// without it: the write is still going on when they are back.
TEST_F(StationStateTest, SnapshotsAndRequestsDoNotWaitForTheLineThread) {
  std::string all;
  for (int n = 1; n <= 99; ++n) {
    test::WriteLoco(n, "+05", "100000000");
    all += "Lok" + std::to_string(n) + "\r\n";
  }
  test::WriteFile("aktuell.txt", all);
  Build();
  station_->RequestStart();
  ASSERT_TRUE(test::WaitWithoutEvents([&] { return watch_.Count(Kind::Tx) >= 20; }));
  std::atomic<bool> back{false};
  StationSnapshot seen;
  StationState state;
  bool resetAllowed = true;
  std::jthread server([&] {
    seen = station_->Snapshot();
    state = station_->State();
    resetAllowed = station_->RequestReset();
    back = true;
  });
  ASSERT_TRUE(test::WaitWithoutEvents([&] { return back.load(); }));
  const std::size_t sentWhenBack = watch_.Count(Kind::Tx);
  server.join();
  EXPECT_FALSE(seen.Started) << "asked while the start sequence ran";
  EXPECT_FALSE(state.Started);
  EXPECT_FALSE(resetAllowed);
  ASSERT_TRUE(test::PumpUntil([&] { return station_->State().Started; }));
  Settle();
  ASSERT_FALSE(events_->writes.empty());
  EXPECT_LT(sentWhenBack, events_->writes.front().size() / 2) << "back long before the write was done";
  EXPECT_EQ(station_->State(), (StationState{SignalState::Running, false, true}));
}

// The scheduling policy and priority of every thread of this process.
std::map<long, sched_param> RealtimeThreads() {
  std::map<long, sched_param> found;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return found;
  while (const dirent* entry = ::readdir(tasks)) {
    const long tid = std::atol(entry->d_name);
    if (tid <= 0) continue;
    sched_param param{};
    if (::sched_getscheduler(static_cast<pid_t>(tid)) == SCHED_FIFO &&
        ::sched_getparam(static_cast<pid_t>(tid), &param) == 0)
      found[tid] = param;
  }
  ::closedir(tasks);
  return found;
}

// With --realtime the line thread and the port's event thread, and no other thread, run
// under SCHED_FIFO at the priority asked, where the system grants it; where it does
// not, the controller says why and both run at normal priority.
TEST_F(StationStateTest, RealtimeGivesTheLineThreadAndThePortsEventThreadTheirPriority) {
  test::WriteFile("aktuell.txt", test::kMarker);
  EXPECT_TRUE(RealtimeThreads().empty());
  Build({.Realtime = 17});
  Start();
  const long lineThread = test::OnLineThread(*station_, [] { return static_cast<long>(::syscall(SYS_gettid)); });
  const std::map<long, sched_param> fifo = RealtimeThreads();
  if (!station_->RealtimeRefusal().empty()) {
    EXPECT_TRUE(fifo.empty()) << "refused: " << station_->RealtimeRefusal();
    return;
  }
  ASSERT_EQ(fifo.size(), 2u) << "the line thread and the port's event thread";
  EXPECT_TRUE(fifo.contains(lineThread));
  for (const auto& [tid, param] : fifo) EXPECT_EQ(param.sched_priority, 17) << tid;
  EXPECT_EQ(station_->State(), (StationState{SignalState::Running, false, true}));

  station_.reset();  // the line thread and the port's event thread end with it
  events_.reset();
  // A QThread's wait returns when its run is over; the system thread itself may still be
  // leaving for a moment after that.
  EXPECT_TRUE(test::WaitWithoutEvents([] { return RealtimeThreads().empty(); }));
}

}  // namespace
}  // namespace dcc
