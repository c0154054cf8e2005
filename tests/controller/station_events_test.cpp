// SPDX-License-Identifier: GPL-3.0-or-later
// What the controller tells its listeners, on its line thread and received queued on
// this thread as a server receives it: signal state, errors, stored status, the bytes
// handed to the port, and the emergency stop and reset asked for from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "controller/station_controller.h"
#include "monitor/packet_meaning.h"
#include "tests/support/station_line.h"

namespace dcc {
namespace {

class StationEventsTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    station_ = std::make_unique<StationController>(ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}});
    events_ = std::make_unique<test::StationEvents>(*station_);
    station_->RequestLoad();
  }
  void TearDown() override {
    events_.reset();
    station_.reset();
    WorkDirTest::TearDown();
  }

  void Start() {
    station_->RequestStart();
    ASSERT_TRUE(test::PumpUntil([&] { return station_->State().Started; }));
    Settle();
  }
  // The line thread has done what was asked so far, and its news have arrived here.
  void Settle() { ASSERT_TRUE(test::Settle(*station_)); }
  bool StopActive() { return test::OnLineThread(*station_, [&] { return station_->StopActive; }); }

  // The meanings of the packets in what was handed to the port.
  std::vector<std::string> QueuedMeanings() const {
    std::vector<std::string> out;
    for (const Packet& p : DecodeLine(events_->queued).packets)
      out.push_back(MeaningText(DescribePacket(p.bytes)));
    return out;
  }
  bool Queued(const std::string& meaning) const {
    const std::vector<std::string> all = QueuedMeanings();
    return std::find(all.begin(), all.end(), meaning) != all.end();
  }

  SimulatedLine line_;
  std::unique_ptr<StationController> station_;
  std::unique_ptr<test::StationEvents> events_;
};

TEST_F(StationEventsTest, StopAndResetFromOutsideRunTheHandlers) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Start();
  EXPECT_EQ(station_->Snapshot().Signal, SignalState::Running);
  EXPECT_FALSE(station_->RequestReset()) << "the reset is not allowed while the signal runs";

  station_->RequestEmergencyStop();
  EXPECT_TRUE(StopActive());
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_TRUE(station_->Snapshot().ResetAllowed);
  station_->RequestEmergencyStop();  // a second stop does nothing

  EXPECT_TRUE(station_->RequestReset());
  EXPECT_FALSE(StopActive());
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_FALSE(station_->Snapshot().ResetAllowed);
  Settle();
  EXPECT_EQ(events_->Signals(), (std::vector<SignalState>{SignalState::Running, SignalState::Stopped,
                                                          SignalState::Running}));
  EXPECT_TRUE(events_->errors.empty());
}

TEST_F(StationEventsTest, ChangedStoredStatusAndQueuedBytesAreReported) {
  test::WriteFile("aktuell.txt", test::kMarker);
  test::WriteLoco(7, "+05", "100000000");
  test::WriteLoco(9, "+02", "000000000");
  Start();
  ASSERT_TRUE(test::PumpUntil([&] { return Queued("idle"); }));
  EXPECT_TRUE(events_->changed.empty());
  EXPECT_TRUE(station_->Snapshot().Stored.empty());

  test::RenameIntoPlace("aktuell.txt", "Lok 9\r\nLok 7\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return events_->changed.size() >= 2; }));
  EXPECT_EQ(events_->changed, (std::vector<int>{7, 9}));
  // Told after the snapshot has it.
  const StationSnapshot named = station_->Snapshot();
  ASSERT_EQ(named.Stored.size(), 2u);
  EXPECT_EQ(named.Stored.at(7).substr(0, 7), "Lok  7 ");
  ASSERT_TRUE(test::PumpUntil([&] { return Queued("loco 7 speed: forward, step 4, light on"); }));

  // The same files named again change nothing; a changed file is reported alone.
  test::WriteLoco(9, "-03", "000000000");
  ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("aktuell.txt") == test::kMarker; }));
  test::RenameIntoPlace("aktuell.txt", "Lok 7\r\nLok 9\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return events_->changed.size() >= 3; }));
  test::PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(events_->changed, (std::vector<int>{7, 9, 9}));
  const StationSnapshot snapshot = station_->Snapshot();
  EXPECT_EQ(snapshot.Stored.at(9).substr(0, 7), "Lok  9 ");
  EXPECT_EQ(snapshot.Stored.at(9), test::OnLineThread(*station_, [&] { return station_->Core.StoredStatus[9]; }));
}

TEST_F(StationEventsTest, FailuresAndALostPortAreReported) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Start();
  test::RenameIntoPlace("aktuell.txt", "Lok7x\r\nLok 1\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return !events_->errors.empty(); }));
  EXPECT_EQ(events_->errors.front(), "'7x' ist kein gültiger Integerwert");
  EXPECT_EQ(station_->Snapshot().LastError, "'7x' ist kein gültiger Integerwert");

  line_.Unplug();
  ASSERT_TRUE(test::PumpUntil([&] { return station_->Snapshot().Signal == SignalState::PortLost; }));
  Settle();
  EXPECT_EQ(events_->Signals().back(), SignalState::PortLost);
  EXPECT_TRUE(station_->Snapshot().ResetAllowed);
  EXPECT_TRUE(events_->states.back().ResetAllowed);
}

}  // namespace
}  // namespace dcc
