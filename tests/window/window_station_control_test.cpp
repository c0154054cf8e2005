// The station's interface for its servers over today's window: the snapshot follows the
// window (signal, reset, stored status of every locomotive named, the last failure),
// requests from another thread run the window's own handlers on its thread, and the
// window's hooks are passed on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dccstation/window_station_control.h"
#include "station/main_window.h"
#include "window_test_support.h"

namespace dcc {
namespace {

// Checks that WindowStationControl mirrors a TForm1 and carries requests to it from other threads.
// The recorders listen to the control, not to the window, so each value they hold has passed
// through it. The single test is one continuous story of start, stored status, stop, reset and a
// failure, and each step begins from the state the step before left. The test's own thread is the
// window's, so posted work runs only while the test pumps events.
class WindowStationControlTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    test::WriteFile("aktuell.txt", test::kMarker);
    test::WriteLoco(7, "+05", "100000000");
    form_ = std::make_unique<TForm1>(
        StationWindowSettings{.Port = "sim", .Backends = {.Sim = &line_}, .ErrorLog = nullptr});
    station_ = std::make_unique<WindowStationControl>(*form_);
    QObject::connect(station_.get(), &StationControl::SignalStateChanged,
                     [this](SignalState s) { states_.push_back(s); });
    QObject::connect(station_.get(), &StationControl::LocoStatusChanged, [this](int n) { changed_.push_back(n); });
    QObject::connect(station_.get(), &StationControl::ErrorShown,
                     [this](const QString& m) { errors_.push_back(m.toStdString()); });
    QObject::connect(station_.get(), &StationControl::LineBytesQueued, [this](const ByteString& b) { queued_ += b.size(); });
  }
  void TearDown() override {
    // The control was built on a reference to the window, so it goes first.
    station_.reset();
    form_.reset();
    WorkDirTest::TearDown();
  }

  // Calls `request` on a thread other than the window's.
  template <typename Request>
  auto FromAnotherThread(Request request) {
    // Exists before the thread writes to it, so a request has to return a value and cannot be
    // void.
    decltype(request()) result{};
    std::thread other([&] { result = request(); });
    // Blocks the window's thread without pumping events, so a request that waited for the window
    // to act would never return.
    other.join();
    return result;
  }

  SimulatedLine line_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<WindowStationControl> station_;
  std::vector<SignalState> states_;
  std::vector<int> changed_;
  std::vector<std::string> errors_;
  std::size_t queued_ = 0;
};

TEST_F(WindowStationControlTest, TheSnapshotFollowsTheWindowAndRequestsRunItsHandlers) {
  EXPECT_FALSE(station_->Snapshot().Started);
  form_->ShowAndActivate();
  ASSERT_TRUE(test::PumpUntil([&] { return station_->Snapshot().Signal == SignalState::Running; }));
  EXPECT_TRUE(station_->Snapshot().Started);
  EXPECT_FALSE(station_->Snapshot().ResetAllowed);
  EXPECT_TRUE(test::PumpUntil([&] { return queued_ > 0; }));

  test::RenameIntoPlace("aktuell.txt", "Lok 7\r\nLok 7\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return !changed_.empty(); }));
  // Naming 7 twice leaves open how many reports follow, so just the first is compared.
  EXPECT_EQ(changed_.front(), 7);
  EXPECT_EQ(station_->Snapshot().Stored.at(7), form_->Core.StoredStatus[7]);

  EXPECT_FALSE(FromAnotherThread([&] { return station_->RequestReset(); })) << "not while the signal runs";
  FromAnotherThread([&] {
    station_->RequestEmergencyStop();
    return true;
  });
  EXPECT_FALSE(form_->StopActive) << "posted to the window thread, not run on the caller's";
  ASSERT_TRUE(test::PumpUntil([&] { return form_->StopActive; }));
  // Awaited by itself, since StopActive turning true does not prove that the snapshot has been
  // renewed.
  ASSERT_TRUE(test::PumpUntil([&] { return station_->Snapshot().ResetAllowed; }));
  EXPECT_EQ(station_->Snapshot().Signal, SignalState::Stopped);
  EXPECT_FALSE(line_.IsOpen());

  // True means accepted; the line runs again only after the pumping below.
  EXPECT_TRUE(FromAnotherThread([&] { return station_->RequestReset(); }));
  ASSERT_TRUE(test::PumpUntil([&] { return station_->Snapshot().Signal == SignalState::Running; }));
  EXPECT_FALSE(station_->Snapshot().ResetAllowed);
  EXPECT_TRUE(line_.IsOpen());
  // The reset refused earlier leaves no entry.
  EXPECT_EQ(states_, (std::vector<SignalState>{SignalState::Running, SignalState::Stopped, SignalState::Running}));

  test::RenameIntoPlace("aktuell.txt", "Lok7x\r\nLok 1\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return !errors_.empty(); }));
  EXPECT_EQ(errors_.front(), "'7x' ist kein gültiger Integerwert");
  EXPECT_EQ(station_->Snapshot().LastError, "'7x' ist kein gültiger Integerwert");
}

}  // namespace
}  // namespace dcc
