// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/protocol_latency/protocol_latency.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QApplication>

#include "controller/station_controller.h"
#include "dccex/speed_mapping.h"
#include "monitor/line_monitor.h"
#include "serial/simulated_line.h"
#include "window/main_window.h"

namespace dcc::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

// Checks `done` before the deadline, so a condition that already holds succeeds whatever the
// patience. Returns false on timeout, and the callers decide whether that is an error.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds patience) {
  const auto give_up = Clock::now() + patience;
  while (!done()) {
    if (Clock::now() > give_up) return false;
    // Returns once no events are pending, or after about 2 ms if they keep coming; the sleep below
    // keeps the wait from spinning a core.
    QApplication::processEvents(QEventLoop::AllEvents, 2);
    std::this_thread::sleep_for(200us);
  }
  return true;
}

namespace {

// The deadline is the condition itself, so the timeout result is ignored. A span beyond
// PumpUntil's default patience is cut short there.
void Pump(std::chrono::nanoseconds span) {
  const auto end = Clock::now() + span;
  PumpUntil([&] { return Clock::now() >= end; });
}

double Ms(std::chrono::nanoseconds t) { return std::chrono::duration<double, std::milli>(t).count(); }

// Nearest rank on a sorted copy. For 100 values, p 0.5 gives index 50 and p 0.99 gives 98; for 20
// values, p 0.99 gives 19, the same as the maximum.
std::chrono::nanoseconds Percentile(std::vector<std::chrono::nanoseconds> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Binary mode keeps the "\r\n" in the contents as written. The temporary stream closes at the end
// of the statement, so the file is complete on return.
void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// The packets on the line, decoded as they go out, with their start in line time.
class LineLog : public MonitorSink {
 public:
  explicit LineLog(SimulatedLine& line) : line_(line) {
    line_.SetObserver([this](const LineEvent& e) {
      std::lock_guard lock(mutex_);
      // A decoder is built for one bit rate, so opening the line or changing its baud starts a new
      // one; bytes sent before that are not decoded.
      if (e.What == LineEvent::Kind::Open || e.What == LineEvent::Kind::Baud)
        monitor_.emplace(*this, static_cast<double>(e.Value));
      if (e.What == LineEvent::Kind::Tx && monitor_)
        monitor_->Feed(static_cast<std::uint8_t>(e.Value),
                       std::chrono::duration<double, std::micro>(e.Time).count());
    });
  }
  // The observer captures `this`, so it must be removed before the members go. The line has to
  // outlive the log.
  ~LineLog() override { line_.SetObserver(nullptr); }

  void OnPacket(const Packet& packet) override {  // under mutex_, from Feed
    // Taking mutex_ here would deadlock, since the observer already holds it. The start is
    // converted from microseconds to whole nanoseconds to compare with line time.
    seen_.push_back({std::chrono::nanoseconds(static_cast<std::int64_t>(packet.span.startUs * 1000)),
                     packet.bytes});
  }
  // Packets are kept in line order, so the first match is the earliest. One that began before
  // `from` is passed over even if its bytes match.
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

void Measure(const LatencyProtocol& protocol, int locos, int runs, bool quickCycle, std::mt19937& random) {
  std::string pattern = (std::filesystem::temp_directory_path() / (protocol.Name + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real directory name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path dir = pattern;
  const std::filesystem::path previous = std::filesystem::current_path();
  // The files below are written under relative names, so the directory must be current first. The
  // inner block destroys the station, window and threads before the directory is left and deleted.
  std::filesystem::current_path(dir);
  {
    std::string mailbox;
    for (int n = 1; n <= locos; ++n) {
      WriteFile("Lok" + std::to_string(n) + "S.txt", "+02\r\n");
      WriteFile("Lok" + std::to_string(n) + "F.txt", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
      mailbox += "Lok" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\r\n";
    }
    WriteFile("aktuell.txt", mailbox + (locos == 1 ? "\r\n" : ""));
    // Declared before the log and the station, which both refer to it, and so destroyed after
    // them.
    SimulatedLine line;
    LineLog log(line);
    SignalOptions signal;
    signal.QuickCycle = quickCycle;
    StationController station(ControllerSettings{.Port = "sim", .Backends = {.Sim = &line}, .Signal = signal});
    TForm1 form(station, WindowSettings{.ErrorLog = stderr});
    throttle::WriterThread writer(dir);
    ServerThread servers;
    const quint16 port = protocol.Start(servers, station, writer, dir);
    form.ShowAndActivate();
    if (!PumpUntil([&] { return station.State().Started; })) throw std::runtime_error("no activation");
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!PumpUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }))
      throw std::runtime_error("no connection");
    if (protocol.Greet) protocol.Greet(client);
    // The stream's size, read on the line thread that owns it.
    const auto stream = [&] {
      std::size_t bytes = 0;
      // The blocking call makes it sound to capture `bytes` by reference, as this thread waits
      // until the lambda has run. Qt would deadlock here if the station lived in the calling
      // thread.
      QMetaObject::invokeMethod(&station, [&] { bytes = station.Core.TrackStream.size(); }, Qt::BlockingQueuedConnection);
      return FrameTime(LineSettings{.BaudRate = TBaudRate::br19200}) * static_cast<std::int64_t>(bytes);
    };
    Pump(3 * stream() + 200ms);  // the mailbox taken, the stream of these locomotives running

    std::vector<std::chrono::nanoseconds> latencies;
    for (int run = 0; run < runs; ++run) {
      // The stream length is read anew for each run, so the command can fall anywhere within one
      // pass of the current stream.
      std::uniform_int_distribution<std::int64_t> phase(0, stream().count());
      Pump(std::chrono::nanoseconds(phase(random)));
      log.Forget();
      // Run 0 sends 10, run 12 sends 118 and run 13 starts again at 10. Were a speed repeated, a
      // packet still carrying the previous command's speed would count as the answer.
      const int speed = 10 + 9 * (run % 13);  // speed values 3 to 15, never the last one's
      const int value = dccex::SpeedValueOfProtocolSpeed(speed);
      const auto instruction = static_cast<char>(0x60 | value);  // forward, light off
      // The last byte is the XOR of the other two: value 3 gives 03 63 60, value 15 gives 03 6F
      // 6C. Find compares all three bytes.
      const ByteString packet{3, instruction, static_cast<char>(3 ^ instruction)};
      const std::string command = protocol.SpeedCommand(speed);
      // Taken before the write, so the latency includes the socket, the server and the wait for a
      // place in the stream.
      const std::chrono::nanoseconds sent = line.Now();
      client.write(command.data(), static_cast<qint64>(command.size()));
      // Hands the bytes to the socket now instead of at a later pass of the event loop.
      client.flush();
      std::optional<std::chrono::nanoseconds> seen;
      // The predicate stores the packet's start in `seen`. The latency uses that logged time, so
      // the polling interval adds nothing to it.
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

int RunLatency(int argc, char** argv, const LatencyProtocol& protocol) {
  int runs = 100;
  bool quickCycle = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--quick-cycle") == 0) quickCycle = true;
  }
  // Must precede the QApplication, which picks its platform plugin when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::mt19937 random(4711);
  std::printf("%s -> first packet with the new speed on the line (ms), %s\n", protocol.Command.c_str(),
              quickCycle ? "quick cycle" : "standard cycle");
  std::printf("%6s  %10s  %5s  %8s  %8s  %8s  %8s\n", "locos", "stream ms", "runs", "min", "p50",
              "p99", "max");
  try {
    Measure(protocol, 1, runs, quickCycle, random);
    // The long stream gets a fifth of the runs but at least one: 100 becomes 20, and 3 becomes 1.
    Measure(protocol, 99, std::max(1, runs / 5), quickCycle, random);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", protocol.Name.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace dcc::bench
