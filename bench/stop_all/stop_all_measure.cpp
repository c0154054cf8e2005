// SPDX-License-Identifier: GPL-3.0-or-later
// stop_all_measure: how fast each stop reaches the simulated line, with the real
// controller on its line thread and the real command writer. Not a test: it prints
// figures. Times run from just before the request (asked from this thread, as a server
// asks) to the line's model time of what it changed:
//   quick cycle     stop all -> end bit of the first broadcast emergency stop (the signal
//                   stays on); "Notaus" -> the port closed (the signal cut)
//   standard cycle  stop all -> the port closed (it cuts the signal there), then
//                   "Notaus-Reset" -> end bit of the broadcast, which opens the reset's
//                   stream; "Notaus" -> the port closed
// Each run starts at a random moment of the refresh. With N locomotives 1..N driving.
//
// usage: stop_all_measure [--runs N] [--locos N]   (defaults: 50 runs, 12 locomotives)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "controller/station_controller.h"
#include "monitor/line_monitor.h"
#include "monitor/packet_meaning.h"
#include "serial/simulated_line.h"
#include "stop_all/stop_all_trains.h"
#include "throttle/writer_thread.h"

namespace dcc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

bool PumpUntil(const std::function<bool()>& done) {
  const auto giveUp = Clock::now() + 60s;
  while (!done()) {
    if (Clock::now() > giveUp) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    std::this_thread::sleep_for(200us);
  }
  return true;
}

void Pump(Nanos span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    std::this_thread::sleep_for(200us);
  }
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

double Ms(Nanos t) { return std::chrono::duration<double, std::milli>(t).count(); }

double Percentile(std::vector<Nanos> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return Ms(values[std::min(index, values.size() - 1)]);
}

// The broadcast stops and the closings of the line, with their model times.
class LineLog : public MonitorSink {
 public:
  explicit LineLog(SimulatedLine& line) : line_(line) {
    line_.SetObserver([this](const LineEvent& e) { Take(e); });
  }
  ~LineLog() override { line_.SetObserver(nullptr); }

  void OnPacket(const Packet& packet) override {
    if (packet.valid && DescribePacket(packet.bytes).kind == PacketKind::BroadcastStop)
      broadcasts_.push_back(Nanos(static_cast<std::int64_t>(packet.span.endUs * 1000)));
  }
  // The first broadcast end, or closing, at or after `from`.
  std::optional<Nanos> BroadcastAfter(Nanos from) { return First(broadcasts_, from); }
  std::optional<Nanos> CloseAfter(Nanos from) { return First(closes_, from); }

 private:
  std::optional<Nanos> First(const std::vector<Nanos>& times, Nanos from) {
    std::lock_guard lock(mutex_);
    for (const Nanos t : times)
      if (t >= from) return t;
    return std::nullopt;
  }
  void Take(const LineEvent& e) {
    std::lock_guard lock(mutex_);
    switch (e.What) {
      case LineEvent::Kind::Open:
      case LineEvent::Kind::Baud:
        monitor_.emplace(*this, static_cast<double>(e.Value));
        break;
      case LineEvent::Kind::Close:
        if (monitor_) monitor_->Finish();
        monitor_.reset();
        closes_.push_back(e.Time);
        break;
      case LineEvent::Kind::Tx:
        if (monitor_) monitor_->Feed(static_cast<std::uint8_t>(e.Value), std::chrono::duration<double, std::micro>(e.Time).count());
        break;
      default:
        break;
    }
  }

  SimulatedLine& line_;
  std::mutex mutex_;
  std::optional<LineMonitor> monitor_;  // guarded by mutex_
  std::vector<Nanos> broadcasts_;       // guarded by mutex_ (OnPacket runs inside Take)
  std::vector<Nanos> closes_;           // guarded by mutex_
};

struct Figures {
  std::vector<Nanos> stopAll;       // quick: broadcast; standard: signal cut
  std::vector<Nanos> resetToStop;   // standard: reset -> broadcast
  std::vector<Nanos> notaus;        // signal cut
};

Figures Measure(bool quick, int locos, int runs) {
  std::string pattern = (std::filesystem::temp_directory_path() / "stop-all-measure-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path dir = pattern;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  Figures figures;
  {
    std::string mailbox;
    for (int n = 1; n <= locos; ++n) {
      WriteFile("Lok" + std::to_string(n) + "S.txt", "+09\r\n");
      WriteFile("Lok" + std::to_string(n) + "F.txt", "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
      mailbox += "Lok" + std::to_string(n) + "\r\n";
    }
    WriteFile("aktuell.txt", mailbox + (locos == 1 ? "\r\n" : ""));
    SimulatedLine line;
    LineLog log(line);
    StationController station({.Port = "sim", .Backends = {.Sim = &line}, .Signal = {.QuickCycle = quick}});
    throttle::WriterThread writer(dir);
    station.RequestLoad();
    station.RequestStart();
    if (!PumpUntil([&] { return station.State().Signal == SignalState::Running; })) throw std::runtime_error("no start");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, quick ? 300 : 1500);  // ms: any moment of the refresh
    const auto running = [&] { return station.State().Signal == SignalState::Running; };
    const auto reset = [&] {
      if (!PumpUntil([&] { return station.State().ResetAllowed; }) || !station.RequestReset() || !PumpUntil(running))
        throw std::runtime_error("no reset");
    };
    for (int run = 0; run < runs; ++run) {
      Pump(std::chrono::milliseconds(phase(random)));
      std::promise<void> filesDone;
      const Nanos asked = line.Now();
      StopAllTrains(station, writer, [&](const std::string&) { filesDone.set_value(); });
      if (quick) {
        if (!PumpUntil([&] { return log.BroadcastAfter(asked).has_value(); })) throw std::runtime_error("no broadcast");
        figures.stopAll.push_back(*log.BroadcastAfter(asked) - asked);
      } else {
        if (!PumpUntil([&] { return log.CloseAfter(asked).has_value(); })) throw std::runtime_error("no cut");
        figures.stopAll.push_back(*log.CloseAfter(asked) - asked);
      }
      std::future<void> files = filesDone.get_future();
      if (!PumpUntil([&] { return files.wait_for(0s) == std::future_status::ready; })) throw std::runtime_error("no files");
      if (!quick) {
        if (!PumpUntil([&] { return station.State().ResetAllowed; })) throw std::runtime_error("no stop");
        const Nanos resetAsked = line.Now();
        reset();
        if (!PumpUntil([&] { return log.BroadcastAfter(resetAsked).has_value(); })) throw std::runtime_error("no broadcast");
        figures.resetToStop.push_back(*log.BroadcastAfter(resetAsked) - resetAsked);
      }
      Pump(std::chrono::milliseconds(phase(random)));
      const Nanos stopAsked = line.Now();
      station.RequestEmergencyStop();
      if (!PumpUntil([&] { return log.CloseAfter(stopAsked).has_value(); })) throw std::runtime_error("no cut");
      figures.notaus.push_back(*log.CloseAfter(stopAsked) - stopAsked);
      reset();
      // Moving again for the next run.
      for (int n = 1; n <= locos; ++n) WriteFile("Lok" + std::to_string(n) + "S.txt", "+09\r\n");
      WriteFile("aktuell.txt.new", "Lok1\r\nLok1\r\n");
      std::filesystem::rename("aktuell.txt.new", "aktuell.txt");
    }
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  return figures;
}

void Print(const char* cycle, const char* what, int locos, const std::vector<Nanos>& values) {
  std::printf("%-8s %-40s %3d locos  runs %3zu  p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms\n", cycle, what, locos,
              values.size(), Percentile(values, 0.5), Percentile(values, 0.99),
              Percentile(values, 1.0));
}

}  // namespace
}  // namespace dcc

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int runs = 50;
  int locos = 12;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--locos") == 0) locos = std::atoi(argv[i + 1]);
  }
  try {
    const dcc::Figures quick = dcc::Measure(true, locos, runs);
    dcc::Print("quick", "stop all -> broadcast on the line", locos, quick.stopAll);
    dcc::Print("quick", "Notaus -> signal cut", locos, quick.notaus);
    const dcc::Figures standard = dcc::Measure(false, locos, runs);
    dcc::Print("standard", "stop all -> signal cut", locos, standard.stopAll);
    dcc::Print("standard", "Notaus-Reset -> broadcast on the line", locos, standard.resetToStop);
    dcc::Print("standard", "Notaus -> signal cut", locos, standard.notaus);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stop_all_measure: %s\n", e.what());
    return 1;
  }
  return 0;
}
