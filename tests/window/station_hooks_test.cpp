// SPDX-License-Identifier: GPL-3.0-or-later
// The window's hooks for the station's servers: signal state, errors, stored status,
// the bytes handed to the port, and the emergency stop and reset called from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "monitor/packet_meaning.h"
#include "station/main_window.h"
#include "window_test_support.h"

namespace dcc {
namespace {

// Drives a TForm1 over a simulated line and records what its signals report, so that a test can
// compare whole sequences. SetUp connects the recorders before Start shows the window, so reports
// from the first activation on are caught. A test then calls a request method, puts a new order
// into aktuell.txt or unplugs the line. The effects of the last two show only while events are
// pumped, so those steps wait with PumpUntil before they compare.
class StationHooksTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    form_ = std::make_unique<TForm1>(
        StationWindowSettings{.Port = "sim", .Backends = {.Sim = &line_}, .ErrorLog = nullptr});
    QObject::connect(form_.get(), &TForm1::SignalStateChanged,
                     [this](SignalState s) { states_.push_back(s); });
    QObject::connect(form_.get(), &TForm1::ErrorShown,
                     [this](const QString& m) { errors_.push_back(m.toStdString()); });
    QObject::connect(form_.get(), &TForm1::LocoStatusChanged,
                     [this](int n) { changed_.push_back(n); });
    QObject::connect(form_.get(), &TForm1::LineBytesQueued,
                     [this](const ByteString& b) { queued_ += b; });
  }
  void TearDown() override {
    // Must go before the members do: the recorders are declared after form_ and would be destroyed
    // first, while the window's signals still write to them. line_, which the window uses by
    // pointer, is destroyed last.
    form_.reset();
    WorkDirTest::TearDown();
  }

  void Start() {
    form_->ShowAndActivate();
    ASSERT_TRUE(test::PumpUntil([&] { return form_->Started(); }));
  }

  // The meanings of the packets in what was handed to the port.
  std::vector<std::string> QueuedMeanings() const {
    std::vector<std::string> out;
    // queued_ only grows and is decoded from its start on each call, so a packet split over two
    // signals is found once its rest has come.
    for (const Packet& p : DecodeLine(queued_).packets)
      out.push_back(MeaningText(DescribePacket(p.bytes)));
    return out;
  }
  bool Queued(const std::string& meaning) const {
    const std::vector<std::string> all = QueuedMeanings();
    return std::find(all.begin(), all.end(), meaning) != all.end();
  }

  SimulatedLine line_;
  std::unique_ptr<TForm1> form_;
  std::vector<SignalState> states_;
  std::vector<std::string> errors_;
  std::vector<int> changed_;
  ByteString queued_;
};

TEST_F(StationHooksTest, StopAndResetFromOutsideRunTheWindowsHandlers) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Start();
  EXPECT_EQ(form_->CurrentSignalState(), SignalState::Running);
  EXPECT_FALSE(form_->RequestReset()) << "the reset button is disabled while the signal runs";

  form_->RequestEmergencyStop();
  EXPECT_TRUE(form_->StopActive);
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_TRUE(form_->ResetEnabled());
  form_->RequestEmergencyStop();  // a second stop does nothing

  EXPECT_TRUE(form_->RequestReset());
  EXPECT_FALSE(form_->StopActive);
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_FALSE(form_->ResetEnabled());
  // Exactly three entries: neither the refused reset nor the second stop may report a state.
  EXPECT_EQ(states_, (std::vector<SignalState>{SignalState::Running, SignalState::Stopped,
                                               SignalState::Running}));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(StationHooksTest, ChangedStoredStatusAndQueuedBytesAreReported) {
  test::WriteFile("aktuell.txt", test::kMarker);
  test::WriteLoco(7, "+05", "100000000");
  test::WriteLoco(9, "+02", "000000000");
  Start();
  ASSERT_TRUE(test::PumpUntil([&] { return Queued("idle"); }));
  // Both locomotive files exist since before the start, but no status is reported until an order
  // names them.
  EXPECT_TRUE(changed_.empty());

  test::RenameIntoPlace("aktuell.txt", "Lok 9\r\nLok 7\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return changed_.size() >= 2; }));
  // Reported by ascending number, though the order names 9 first.
  EXPECT_EQ(changed_, (std::vector<int>{7, 9}));
  ASSERT_TRUE(test::PumpUntil([&] { return Queued("loco 7 speed: forward, step 4, light on"); }));

  // The same files named again change nothing; a changed file is reported alone.
  test::WriteLoco(9, "-03", "000000000");
  // The test does not write the marker back itself, so its return shows that the first order is
  // finished and the second cannot overwrite it.
  ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("aktuell.txt") == test::kMarker; }));
  test::RenameIntoPlace("aktuell.txt", "Lok 7\r\nLok 9\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return changed_.size() >= 3; }));
  // Reaching three entries cannot show that no fourth follows; the extra time lets a wrong report
  // for 7 arrive.
  test::PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(changed_, (std::vector<int>{7, 9, 9}));
  EXPECT_EQ(form_->Core.StoredStatus[9].substr(0, 7), "Lok  9 ");
}

TEST_F(StationHooksTest, FailuresAndALostPortAreReported) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Start();
  test::RenameIntoPlace("aktuell.txt", "Lok7x\r\nLok 1\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return !errors_.empty(); }));
  EXPECT_EQ(errors_.front(), "'7x' ist kein gültiger Integerwert");

  line_.Unplug();
  ASSERT_TRUE(test::PumpUntil([&] { return form_->CurrentSignalState() == SignalState::PortLost; }));
  EXPECT_EQ(states_.back(), SignalState::PortLost);
  // A lost port allows a reset just as a stop does.
  EXPECT_TRUE(form_->ResetEnabled());
}

}  // namespace
}  // namespace dcc
