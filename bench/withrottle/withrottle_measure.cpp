// SPDX-License-Identifier: GPL-3.0-or-later
// withrottle_measure: from a WiThrottle speed command "MTAS3<;>V<speed>" sent by a phone
// that holds locomotive 3 to the first packet on the line with the new speed, on the
// real window (offscreen) and the simulated line, the server on its own thread with the
// command writer's, as dccstation runs it. Not a test: it prints figures.
//
// The command is sent at a random moment of the stream; the time runs from the client's
// write (on loopback, a few microseconds before the server reads it) to the start of
// the first matching speed packet, in the line's own time. Measured with locomotive 3
// alone and with locomotives 1 to 99 named (a long stream). The same speeds and setup as
// dccex_measure, so that the two protocols compare.
//
// usage: withrottle_measure [--runs N] [--quick-cycle]
//        (default 100 runs with one locomotive, a fifth as many with 99)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTcpSocket>

#include "controller/station_controller.h"
#include "dccex/speed_mapping.h"
#include "monitor/line_monitor.h"
#include "net/server_thread.h"
#include "serial/simulated_line.h"
#include "window/main_window.h"
#include "throttle/writer_thread.h"
#include "withrottle/withrottle_server.h"

namespace dcc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds patience = 60s) {
  const auto give_up = Clock::now() + patience;
  while (!done()) {
    if (Clock::now() > give_up) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 2);
    std::this_thread::sleep_for(200us);
  }
  return true;
}

void Pump(std::chrono::nanoseconds span) {
  const auto end = Clock::now() + span;
  PumpUntil([&] { return Clock::now() >= end; });
}

double Ms(std::chrono::nanoseconds t) { return std::chrono::duration<double, std::milli>(t).count(); }

std::chrono::nanoseconds Percentile(std::vector<std::chrono::nanoseconds> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// The packets on the line, decoded as they go out, with their start in line time.
class LineLog : public MonitorSink {
 public:
  explicit LineLog(SimulatedLine& line) : line_(line) {
    line_.SetObserver([this](const LineEvent& e) {
      std::lock_guard lock(mutex_);
      if (e.What == LineEvent::Kind::Open || e.What == LineEvent::Kind::Baud)
        monitor_.emplace(*this, static_cast<double>(e.Value));
      if (e.What == LineEvent::Kind::Tx && monitor_)
        monitor_->Feed(static_cast<std::uint8_t>(e.Value),
                       std::chrono::duration<double, std::micro>(e.Time).count());
    });
  }
  ~LineLog() override { line_.SetObserver(nullptr); }

  void OnPacket(const Packet& packet) override {  // under mutex_, from Feed
    seen_.push_back({std::chrono::nanoseconds(static_cast<std::int64_t>(packet.span.startUs * 1000)),
                     packet.bytes});
  }
  std::optional<std::chrono::nanoseconds> Find(const ByteString& bytes, std::chrono::nanoseconds from) {
    std::lock_guard lock(mutex_);
    for (const auto& [start, packet] : seen_)
      if (start >= from && packet == bytes) return start;
    return std::nullopt;
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  SimulatedLine& line_;
  std::mutex mutex_;
  std::optional<LineMonitor> monitor_;
  std::vector<std::pair<std::chrono::nanoseconds, ByteString>> seen_;
};

void Measure(int locos, int runs, bool quickCycle, std::mt19937& random) {
  std::string pattern = (std::filesystem::temp_directory_path() / "withrottle-measure-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path dir = pattern;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    std::string mailbox;
    for (int n = 1; n <= locos; ++n) {
      WriteFile("Lok" + std::to_string(n) + "S.txt", "+02\r\n");
      WriteFile("Lok" + std::to_string(n) + "F.txt", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
      mailbox += "Lok" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\r\n";
    }
    WriteFile("aktuell.txt", mailbox + (locos == 1 ? "\r\n" : ""));
    SimulatedLine line;
    LineLog log(line);
    SignalOptions signal;
    signal.QuickCycle = quickCycle;
    StationController station(ControllerSettings{.Port = "sim", .Backends = {.Sim = &line}, .Signal = signal});
    TForm1 form(station, WindowSettings{.ErrorLog = stderr});
    withrottle::WiThrottleSettings settings;
    settings.Where = ListenAddress{QHostAddress(QHostAddress::LocalHost), 0};
    settings.Directory = dir;
    settings.Log = nullptr;
    throttle::WriterThread writer(dir);
    ServerThread servers;
    withrottle::WiThrottleServer& server = servers.Make<withrottle::WiThrottleServer>(station, writer, settings);
    if (const std::string e = servers.Call([&] { return server.Start(); }); !e.empty()) throw std::runtime_error(e);
    const quint16 port = servers.Call([&] { return server.Port(); });
    form.ShowAndActivate();
    if (!PumpUntil([&] { return station.State().Started; })) throw std::runtime_error("no activation");
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!PumpUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }))
      throw std::runtime_error("no connection");
    // The phone names itself and acquires locomotive 3 (14 steps: "s8" ends the reply).
    std::string received;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll().toStdString(); });
    const std::string hello = "Nmeasure\r\nMT+S3<;>S3\r\n";
    client.write(hello.data(), static_cast<qint64>(hello.size()));
    if (!PumpUntil([&] { return received.find("MTAS3<;>s8") != std::string::npos; }))
      throw std::runtime_error("locomotive 3 not acquired");
    // The stream's size, read on the line thread that owns it.
    const auto stream = [&] {
      std::size_t bytes = 0;
      QMetaObject::invokeMethod(&station, [&] { bytes = station.Core.TrackStream.size(); }, Qt::BlockingQueuedConnection);
      return FrameTime(LineSettings{.BaudRate = TBaudRate::br19200}) * static_cast<std::int64_t>(bytes);
    };
    Pump(3 * stream() + 200ms);  // the mailbox taken, the stream of these locomotives running

    std::vector<std::chrono::nanoseconds> latencies;
    for (int run = 0; run < runs; ++run) {
      std::uniform_int_distribution<std::int64_t> phase(0, stream().count());
      Pump(std::chrono::nanoseconds(phase(random)));
      log.Forget();
      const int speed = 10 + 9 * (run % 13);  // speed values 3 to 15, never the last one's
      const int value = dccex::SpeedValueOfProtocolSpeed(speed);
      const auto instruction = static_cast<char>(0x60 | value);  // forward, light off
      const ByteString packet{3, instruction, static_cast<char>(3 ^ instruction)};
      const std::string command = "MTAS3<;>V" + std::to_string(speed) + "\r\n";
      const std::chrono::nanoseconds sent = line.Now();
      client.write(command.data(), static_cast<qint64>(command.size()));
      client.flush();
      std::optional<std::chrono::nanoseconds> seen;
      if (!PumpUntil([&] { return (seen = log.Find(packet, sent)).has_value(); }))
        throw std::runtime_error("the command never reached the line");
      latencies.push_back(*seen - sent);
    }
    std::printf("%6d  %10.1f  %5d  %8.1f  %8.1f  %8.1f  %8.1f\n", locos, Ms(stream()), runs,
                Ms(Percentile(latencies, 0.0)), Ms(Percentile(latencies, 0.5)),
                Ms(Percentile(latencies, 0.99)), Ms(Percentile(latencies, 1.0)));
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dcc

int main(int argc, char** argv) {
  int runs = 100;
  bool quickCycle = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--quick-cycle") == 0) quickCycle = true;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::mt19937 random(4711);
  std::printf("MTAS3<;>V... written by a phone -> first packet with the new speed on the line (ms), %s\n",
              quickCycle ? "quick cycle" : "standard cycle");
  std::printf("%6s  %10s  %5s  %8s  %8s  %8s  %8s\n", "locos", "stream ms", "runs", "min", "p50",
              "p99", "max");
  try {
    dcc::Measure(1, runs, quickCycle, random);
    dcc::Measure(99, std::max(1, runs / 5), quickCycle, random);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "withrottle_measure: %s\n", e.what());
    return 1;
  }
  return 0;
}
