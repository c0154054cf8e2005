// SPDX-License-Identifier: GPL-3.0-or-later
// The line does not wait for the window or a server: while the window thread sleeps for
// 500 ms (a sleep posted to it, as a long repaint or a modal loop holds it) and another
// thread standing for a server is flooded (it takes every LineBytesQueued through a slow
// queued slot, and hammers Snapshot() meanwhile), the line thread goes on polling and
// queueing, in both cycles: no idle line between frames, no bit error.
//
// An optimized build without sanitizers judges the line itself (every gap between two
// frames is zero). Under the sanitizers a thread's timing is not the machine's, so there
// the judgement is structural: every transmit-empty event was handled on the line
// thread, and the stream went on while the window thread slept, without a bit error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QMetaObject>
#include <QThread>

#include "window_test_support.h"

namespace dcc {
namespace {

using namespace std::chrono_literals;

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kTimingChecks = true;
#else
constexpr bool kTimingChecks = false;
#endif

constexpr auto kWindowSleep = 500ms;

// A server's thread with an event loop, whose slot for the queued bytes is slow.
class SlowServer {
 public:
  explicit SlowServer(StationControl& station) {
    thread_.setObjectName(QStringLiteral("server"));
    receiver_.moveToThread(&thread_);
    QObject::connect(&station, &StationControl::LineBytesQueued, &receiver_, [this](const ByteString& bytes) {
      std::this_thread::sleep_for(2ms);  // far slower than the line thread queues
      bytes_ += bytes.size();
      ++writes_;
    });
    thread_.start();
    hammer_ = std::jthread([&station](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const StationSnapshot snapshot = station.Snapshot();
        if (snapshot.Stored.size() > 1000) std::abort();  // keeps the copy from being optimized out
      }
    });
  }
  ~SlowServer() {
    hammer_.request_stop();
    hammer_.join();
    thread_.quit();
    thread_.wait();
  }
  long Writes() const { return writes_; }

 private:
  QThread thread_;
  QObject receiver_;
  std::atomic<long> bytes_{0};
  std::atomic<long> writes_{0};
  std::jthread hammer_;
};

class LineThreadTest : public test::WorkDirTest {
 protected:
  void TearDown() override {
    windowed_.reset();
    WorkDirTest::TearDown();
  }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::unique_ptr<test::WindowedStation> windowed_;
};

TEST_F(LineThreadTest, TheLineRunsOnWhileTheWindowSleepsAndAServerIsFlooded) {
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick cycle" : "standard cycle");
    std::string mailbox;
    for (int n = 1; n <= 3; ++n) {  // a stream of one group: several events while the window sleeps
      test::WriteLoco(n, "+0" + std::to_string(2 + n % 8), "100000000");
      mailbox += "Lok" + std::to_string(n) + "\r\n";
    }
    test::WriteFile("aktuell.txt", mailbox);
    // The reserve the seam tests use: a busy test machine must not idle the line on its
    // own, so that only a wait for the window or the server would show.
    windowed_ = std::make_unique<test::WindowedStation>(ControllerSettings{
        .Port = "sim", .Backends = {.Sim = &line_}, .Signal = {.QuickCycle = quick, .TxReserve = test::kReserveNoDelayReaches}});
    StationController& station = windowed_->station;
    // Direct: on the thread that handles each transmit-empty event.
    std::mutex mutex;
    std::vector<std::pair<bool, std::chrono::nanoseconds>> handled;  // on the line thread, when
    QObject::connect(&station.ComPort1, &TComPort::OnTxEmpty, [&] {
      std::lock_guard lock(mutex);
      handled.emplace_back(QThread::currentThread() == station.thread(), line_.Now());
    });
    ASSERT_TRUE(windowed_->Start());
    ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("aktuell.txt") == test::kMarker; }));
    const std::size_t firstFrame = watch_.Count(LineEvent::Kind::Tx);
    const std::size_t firstEvent = watch_.Events().size();
    line_.ResetStatistics();

    auto server = std::make_unique<SlowServer>(station);
    // A mailbox during the sleep: the polls take it with nobody to show it to.
    std::chrono::nanoseconds slept{}, woke{};
    QMetaObject::invokeMethod(
        &windowed_->form,
        [&] {
          slept = line_.Now();
          test::RenameIntoPlace("aktuell.txt", "Lok01\r\nLok03\r\n");
          std::this_thread::sleep_for(kWindowSleep);
          woke = line_.Now();
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(test::DeliverPosted());
    ASSERT_GE(woke - slept, kWindowSleep);
    test::PumpFor(100ms);
    const LineStatistics stats = line_.Statistics();

    // The line thread went on without the window: events handled there while it slept,
    // the mailbox taken, frames back to back.
    {
      std::lock_guard lock(mutex);
      int whileAsleep = 0;
      for (const auto& [onLineThread, at] : handled) {
        EXPECT_TRUE(onLineThread);
        if (at > slept && at < woke) ++whileAsleep;
      }
      EXPECT_GE(whileAsleep, 5) << "transmit-empty events while the window slept";
    }
    EXPECT_EQ(test::ReadFile("aktuell.txt"), test::kMarker) << "taken while the window slept";
    const std::vector<LineEvent> all = watch_.Events();
    const DecodedLine line = test::DecodeEvents({all.begin() + static_cast<std::ptrdiff_t>(firstEvent), all.end()});
    // The sleep alone is 960 frames of line at 19200 baud.
    ASSERT_GT(watch_.Count(LineEvent::Kind::Tx), firstFrame + 900) << "the stream went on";
    EXPECT_EQ(line.stats.bitErrors, 0u);
    for (const Packet& p : line.packets) EXPECT_TRUE(p.valid);
    EXPECT_GT(server->Writes(), 0) << "the server received the bytes";
    server.reset();  // before the station it asks
    if (kTimingChecks) {
      EXPECT_GT(stats.Gaps.Count(), 900u);
      EXPECT_EQ(stats.Gaps.Max(), std::chrono::nanoseconds(0)) << "the line rested";
    }
    windowed_.reset();
  }
}

}  // namespace
}  // namespace dcc
