// SPDX-License-Identifier: GPL-3.0-or-later
// "Stop all" on the simulated line, in both cycles, judged by decoding the line as a
// decoder on the track would: the broadcast emergency stop goes out (in the quick cycle
// as the piece right after the one on the wire), no speed packet with a moving speed
// follows it for any locomotive, specified or extended, through power off and on, and a
// speed set afterwards reaches the line again. And a reset still waiting when a stop
// comes is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/station_controller.h"
#include "cycle/refresh_cycle.h"
#include "encoder/encode_message.h"
#include "monitor/packet_meaning.h"
#include "station/stream_preambles.h"
#include "stop_all/stop_all_trains.h"
#include "tests/support/station_line.h"
#include "throttle/writer_thread.h"

namespace dcc {
namespace {

using Kind = LineEvent::Kind;

// A locomotive of the test and how the line shows its speed packets.
struct Loco {
  int address;
  bool longAddress;
  bool forward;
};

// Specified 1 to 6 (both directions, moving), extended 20 (short, 28 steps, reverse) and
// 1000 (long, 128 steps, forward).
const std::vector<Loco> kLocos = {{1, false, true},  {2, false, false}, {3, false, true}, {4, false, false},
                                  {5, false, true},  {6, false, false}, {20, false, false}, {1000, true, true}};

void WriteLocos() {
  std::string mailbox;
  for (int n = 1; n <= 6; ++n) {  // speed values 5 to 10: steps 4 to 9
    const int value = n + 4;
    test::WriteLoco(n, std::string(n % 2 == 1 ? "+" : "-") + (value < 10 ? "0" : "") + std::to_string(value),
                    "100000000");
    mailbox += "Lok" + std::to_string(n) + "\r\n";
  }
  const std::string functions = "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  test::WriteFile("Dcc20.txt", "-12\r\n28\r\nkurz\r\n" + functions);
  test::WriteFile("Dcc1000.txt", "+60\r\n128\r\nlang\r\n" + functions);
  mailbox += "Dcc 20\r\nDcc 1000\r\n";
  test::WriteFile("aktuell.txt", mailbox);
}

bool IsSpeed(const PacketMeaning& m) {
  return m.kind == PacketKind::SpeedDirection || m.kind == PacketKind::Speed128;
}

// The line decoded as it comes: each opening on its own, as DecodeEvents does, fed
// from where the last look ended.
class LiveLine {
 public:
  explicit LiveLine(const test::LineWatch& watch) : watch_(watch) {}

  const std::vector<Packet>& Packets() {
    const std::vector<LineEvent> events = watch_.Events();
    for (; fed_ < events.size(); ++fed_) {
      const LineEvent& e = events[fed_];
      switch (e.What) {
        case Kind::Open:
        case Kind::Baud:
          Finish();
          monitor_.emplace(recorder_, static_cast<double>(e.Value));
          break;
        case Kind::Close:
          Finish();
          monitor_.reset();
          break;
        case Kind::Tx:
          if (!monitor_) monitor_.emplace(recorder_);
          monitor_->Feed(static_cast<std::uint8_t>(e.Value), std::chrono::duration<double, std::micro>(e.Time).count());
          break;
        case Kind::Dtr:
        case Kind::Rts:
          break;
      }
    }
    return recorder_.line.packets;
  }

 private:
  void Finish() {
    if (monitor_) monitor_->Finish();
  }
  const test::LineWatch& watch_;
  LineRecorder recorder_;
  std::optional<LineMonitor> monitor_;
  std::size_t fed_ = 0;
};

// The first broadcast emergency stop from packet `from` on, or none.
std::optional<std::size_t> FirstBroadcast(const std::vector<Packet>& packets, std::size_t from = 0) {
  for (std::size_t i = from; i < packets.size(); ++i) {
    const PacketMeaning m = DescribePacket(packets[i].bytes);
    if (packets[i].valid && m.kind == PacketKind::BroadcastStop && m.speedBits == 1) return i;
  }
  return std::nullopt;
}

// How often each locomotive's speed packet came from packet `from` on, and what each
// said: `moving` lists every speed packet with a speed other than the emergency stop,
// `turned` every one with the direction changed.
struct SpeedsAfter {
  std::map<int, int> seen;
  std::vector<std::string> moving;
  std::vector<std::string> turned;
};
SpeedsAfter Speeds(const std::vector<Packet>& packets, std::size_t from) {
  SpeedsAfter after;
  for (std::size_t i = from; i < packets.size(); ++i) {
    if (!packets[i].valid) continue;
    const PacketMeaning m = DescribePacket(packets[i].bytes);
    if (!IsSpeed(m)) continue;
    ++after.seen[m.address];
    if (m.speedBits != 1) after.moving.push_back(MeaningText(m));
    for (const Loco& loco : kLocos)
      if (loco.address == m.address && loco.forward != m.forward) after.turned.push_back(MeaningText(m));
  }
  return after;
}

bool EveryLocoSeen(const SpeedsAfter& after, int times) {
  for (const Loco& loco : kLocos)
    if (after.seen.count(loco.address) == 0 || after.seen.at(loco.address) < times) return false;
  return true;
}

class StopAllTest : public test::WorkDirTest {
 protected:
  void Start(bool quick) {
    WriteLocos();
    station_ = std::make_unique<StationController>(ControllerSettings{.Port = "sim",
                                                                      .Backends = {.Sim = &line_},
                                                                      .Signal = {.QuickCycle = quick},
                                                                      .Extended = {.On = true}});
    events_ = std::make_unique<test::StationEvents>(*station_);
    writer_ = std::make_unique<throttle::WriterThread>(std::filesystem::current_path(),
                                                       throttle::WriterOptions{.extended = true});
    station_->RequestLoad();
    station_->RequestStart();
  }
  void TearDown() override {
    writer_.reset();
    events_.reset();
    station_.reset();
    WorkDirTest::TearDown();
  }

  // Until every locomotive's speed packet has come `times` times from packet `from` on.
  bool UntilEveryLocoSeen(std::size_t from, int times) {
    return test::PumpUntil([&] { return EveryLocoSeen(Speeds(live_.Packets(), from), times); });
  }

  // Power off and on, as "Notaus" and "Notaus-Reset"; returns the packet count at the reset.
  std::size_t PowerOffAndOn() {
    station_->RequestEmergencyStop();
    EXPECT_TRUE(test::PumpUntil([&] { return station_->State().ResetAllowed; }));
    EXPECT_TRUE(test::Settle(*station_));
    const std::size_t atReset = live_.Packets().size();
    EXPECT_TRUE(station_->RequestReset());
    EXPECT_TRUE(test::PumpUntil([&] { return station_->State().Signal == SignalState::Running; }));
    return atReset;
  }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  LiveLine live_{watch_};
  std::unique_ptr<StationController> station_;
  std::unique_ptr<test::StationEvents> events_;
  std::unique_ptr<throttle::WriterThread> writer_;
};

class StopAllCycleTest : public StopAllTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopAllCycleTest, EveryLocomotiveStaysStoppedOnTheLine) {
  const ByteString broadcast =
      JoinPacketLines(std::vector<ByteString>(kBroadcastStopCopies, EncodeMessage(kBroadcastStopMessage)), 0);
  const bool quick = GetParam();
  {
    Start(quick);
    ASSERT_TRUE(UntilEveryLocoSeen(0, 2));
    const SpeedsAfter before = Speeds(live_.Packets(), 0);
    ASSERT_EQ(before.moving.size(), [&] {
      std::size_t n = 0;
      for (const auto& [address, times] : before.seen) n += static_cast<std::size_t>(times);
      return n;
    }()) << "every locomotive moves before the stop";

    // The writer busy with earlier work, so that the files keep their old speeds for a
    // while: the line alone holds the locomotives stopped meanwhile, also against a
    // mailbox that names two of them after the stop (written by another program).
    std::promise<void> writerFree;
    std::shared_future<void> free = writerFree.get_future().share();
    writer_->Post([free](throttle::CommandWriter&) { free.wait(); });
    std::promise<std::string> filesDone;
    const auto done = [&filesDone](const std::string& failure) { filesDone.set_value(failure); };
    if (quick) {
      // Asked on the line thread, so that the pieces handed over so far are known: the
      // next one is the broadcast, right behind the piece on the wire.
      const unsigned long long piecesBefore = test::OnLineThread(*station_, [&] {
        StopAllTrains(*station_, *writer_, done);
        return station_->Cycle.Pieces();
      });
      test::RenameIntoPlace("aktuell.txt", "Lok3\r\nDcc 1000\r\n");
      ASSERT_TRUE(test::PumpUntil([&] { return events_->writes.size() > piecesBefore; }));
      EXPECT_EQ(events_->writes[piecesBefore], broadcast) << "the piece after the stop is the broadcast alone";
      EXPECT_EQ(station_->State().Signal, SignalState::Running) << "the signal stays on";
    } else {
      StopAllTrains(*station_, *writer_, done);  // from this thread, as a server asks
      test::RenameIntoPlace("aktuell.txt", "Lok3\r\nDcc 1000\r\n");
      ASSERT_TRUE(test::PumpUntil([&] { return station_->State().ResetAllowed; })) << "the signal is cut at once";
      EXPECT_TRUE(test::Settle(*station_));
      EXPECT_FALSE(FirstBroadcast(live_.Packets()).has_value()) << "no broadcast before the signal returns";
      const std::size_t writesBefore = events_->writes.size();
      ASSERT_TRUE(station_->RequestReset());  // power back while the files still hold the old speeds
      ASSERT_TRUE(test::PumpUntil([&] { return station_->State().Signal == SignalState::Running; }));
      ASSERT_TRUE(test::PumpUntil([&] { return events_->writes.size() > writesBefore; }));
      EXPECT_EQ(events_->writes[writesBefore].substr(0, broadcast.size()), broadcast)
          << "the broadcast opens the reset's stream";
    }
    ASSERT_TRUE(test::PumpUntil([&] { return FirstBroadcast(live_.Packets()).has_value(); }));
    const std::size_t first = *FirstBroadcast(live_.Packets());
    ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("aktuell.txt") == test::kMarker; }));
    ASSERT_TRUE(UntilEveryLocoSeen(live_.Packets().size(), 2)) << "after the mailbox was taken";
    EXPECT_EQ(test::ReadFile("Lok3S.txt"), "+07\r\n") << "the files still hold the old speeds";

    writerFree.set_value();
    std::future<std::string> files = filesDone.get_future();
    ASSERT_TRUE(test::PumpUntil([&] { return files.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(files.get(), "");
    EXPECT_EQ(test::ReadFile("Lok1S.txt"), "+01\r\n");
    EXPECT_EQ(test::ReadFile("Lok2S.txt"), "-01\r\n");
    EXPECT_EQ(test::ReadFile("Dcc20.txt").substr(0, 5), "-1\r\n2");
    ASSERT_TRUE(UntilEveryLocoSeen(live_.Packets().size(), 2));

    const std::size_t atReset = PowerOffAndOn();
    ASSERT_TRUE(UntilEveryLocoSeen(atReset, 2));

    const std::vector<Packet>& packets = live_.Packets();
    for (std::size_t copy = 1; copy < kBroadcastStopCopies; ++copy)
      EXPECT_EQ(DescribePacket(packets[first + copy].bytes).kind, PacketKind::BroadcastStop);
    const SpeedsAfter after = Speeds(packets, first);
    EXPECT_TRUE(after.moving.empty()) << after.moving.size() << " moving after the broadcast, first: " << after.moving.front();
    EXPECT_TRUE(after.turned.empty()) << after.turned.front();

    // The hold ends once the files hold the stop: a speed set now reaches the line.
    const std::size_t beforeNewSpeed = live_.Packets().size();
    writer_->Post([](throttle::CommandWriter& w) {
      w.Apply({.number = 3, .speed_value = 9});
      w.ApplyExtended({.number = 1000, .speed_code = 40});
    });
    ASSERT_TRUE(test::PumpUntil([&] {
      const SpeedsAfter now = Speeds(live_.Packets(), beforeNewSpeed);
      return now.moving.size() >= 2 && std::find(now.moving.begin(), now.moving.end(),
                                                 "loco 3 speed: forward, step 8, light on") != now.moving.end() &&
             std::find(now.moving.begin(), now.moving.end(), "loco 1000 (long) speed 128: forward, step 39") !=
                 now.moving.end();
    })) << "a new speed after the stop goes out";
    EXPECT_TRUE(events_->errors.empty()) << events_->errors.front();
  }
}

INSTANTIATE_TEST_SUITE_P(BothCycles, StopAllCycleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Quick" : "Standard");
                         });

// A reset posted to the line thread and still waiting there when a stop comes is
// dropped; without a stop after it, it runs.
struct WaitingReset {
  const char* what;
  void (StationController::*stop)();  // asked after the reset; null: none
  bool quick;
  bool resetRuns;
};
void PrintTo(const WaitingReset& c, std::ostream* out) { *out << c.what; }

const WaitingReset kWaitingResets[] = {
    {"NoStopAfterIt", nullptr, false, true},
    {"EmergencyStop", &StationController::RequestEmergencyStop, false, false},
    {"StopAllStandardCycle", &StationController::RequestStopAll, false, false},
    {"StopAllQuickCycle", &StationController::RequestStopAll, true, false},
};

class WaitingResetTest : public StopAllTest, public ::testing::WithParamInterface<WaitingReset> {};

TEST_P(WaitingResetTest, IsDroppedWhenAStopComes) {
  const WaitingReset& c = GetParam();
  {
    Start(c.quick);
    ASSERT_TRUE(test::PumpUntil([&] { return station_->State().Signal == SignalState::Running; }));
    station_->RequestEmergencyStop();
    ASSERT_TRUE(test::PumpUntil([&] { return station_->State().ResetAllowed; }));
    ASSERT_TRUE(test::Settle(*station_));
    const std::size_t openings = watch_.Count(Kind::Open);

    // The line thread held up, so that the reset waits behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    QMetaObject::invokeMethod(
        station_.get(),
        [released, &holding] {
          holding = true;
          released.wait();
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(test::WaitWithoutEvents([&] { return holding.load(); }));
    ASSERT_TRUE(station_->RequestReset()) << "allowed when asked";
    if (c.stop != nullptr) ((*station_).*(c.stop))();
    release.set_value();
    ASSERT_TRUE(test::Settle(*station_));

    EXPECT_EQ(station_->State().Signal == SignalState::Running, c.resetRuns);
    EXPECT_EQ(watch_.Count(Kind::Open), openings + (c.resetRuns ? 1 : 0));
    EXPECT_EQ(station_->State().ResetAllowed, !c.resetRuns);
    // A later reset is not dropped.
    if (!c.resetRuns) {
      ASSERT_TRUE(station_->RequestReset());
      EXPECT_TRUE(test::PumpUntil([&] { return station_->State().Signal == SignalState::Running; }));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, WaitingResetTest, ::testing::ValuesIn(kWaitingResets),
                         [](const ::testing::TestParamInfo<WaitingReset>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace dcc
