// SPDX-License-Identifier: GPL-3.0-or-later
// Measures, on the simulated line, what decides whether the line rests between streams:
//  - the latency from the driver queue running empty to the next asynchronous write
//    being queued, through the event thread, the queued call and the owner thread's
//    OnTxEmpty handler, against the time a full 16-byte FIFO takes to drain;
//  - the idle line time between back-to-back streams driven by OnTxEmpty.
// Alongside, a thread that only sleeps 500 us at a time measures how late the machine
// wakes a thread at all, so that a long tail can be told from the component's own cost.
//
//   serial_latency [--baud N] [--streams N] [--bytes N] [--work-us N]
//
// --work-us busy-waits in the handler after queuing, as the station's poll does.
// Real time: the run takes streams * bytes * frame time (10 s with the defaults).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "serial/com_port.h"
#include "serial/simulated_line.h"

namespace {

using namespace std::chrono;
using namespace dcc;

struct Options {
  unsigned Baud = 19200;
  int Streams = 400;
  std::size_t Bytes = 48;
  microseconds Work{0};
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--baud") == 0) o.Baud = static_cast<unsigned>(value);
    else if (std::strcmp(argv[i], "--streams") == 0) o.Streams = static_cast<int>(value);
    else if (std::strcmp(argv[i], "--bytes") == 0) o.Bytes = static_cast<std::size_t>(value);
    else if (std::strcmp(argv[i], "--work-us") == 0) o.Work = microseconds{value};
    else {
      std::fprintf(stderr, "usage: serial_latency [--baud N] [--streams N] [--bytes N] [--work-us N]\n");
      std::exit(2);
    }
  }
  return o;
}

double Micros(nanoseconds d) { return duration<double, std::micro>(d).count(); }

nanoseconds Percentile(std::vector<nanoseconds> v, double p) {
  if (v.empty()) return nanoseconds{0};
  std::sort(v.begin(), v.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(index, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Options o = Parse(argc, argv);

  SimulatedLine line;
  std::mutex txMutex;
  std::vector<LineEvent> tx;
  line.SetObserver([&](const LineEvent& e) {
    if (e.What != LineEvent::Kind::Tx) return;
    std::lock_guard lock(txMutex);
    tx.push_back(e);
  });

  TComPort port(PortBackends{.Sim = &line});
  port.SetPort("sim");
  port.SetBaudRate(TBaudRate{o.Baud});
  port.Open();

  const ByteString stream(o.Bytes, '\x55');
  AsyncRecord record;
  int queued = 0;
  QObject::connect(&port, &TComPort::OnTxEmpty, [&] {
    if (queued == o.Streams) {
      QTimer::singleShot(100, &app, &QCoreApplication::quit);  // let the last stream go out
      return;
    }
    port.WriteAsync(stream, record);
    // The synchronous start returns only when the line is quiet, so the first stream
    // after it always follows an idle line: counted apart, below.
    if (++queued == 1) line.ResetStatistics();
    const auto until = steady_clock::now() + o.Work;
    while (steady_clock::now() < until) {
    }
  });
  Histogram oversleep;
  std::jthread baseline([&oversleep](std::stop_token stop) {
    constexpr microseconds kNap{500};
    while (!stop.stop_requested()) {
      const auto before = steady_clock::now();
      std::this_thread::sleep_for(kNap);
      oversleep.Add(steady_clock::now() - before - kNap);
    }
  });

  port.Write(stream);  // the synchronous start, as the station's
  app.exec();
  port.Close();
  baseline.request_stop();
  baseline.join();

  const LineStatistics stats = line.Statistics();
  const nanoseconds frame = FrameTime(LineSettings{.BaudRate = TBaudRate{o.Baud}});
  const nanoseconds fifoDrain = frame * 16;

  // Idle line at each boundary between streams; the first, after the synchronous start, apart.
  std::vector<nanoseconds> gaps;
  nanoseconds afterStart{0};
  {
    std::lock_guard lock(txMutex);
    for (std::size_t i = o.Bytes; i < tx.size(); i += o.Bytes)
      gaps.push_back(tx[i].Time - (tx[i - 1].Time + tx[i - 1].Frame));
  }
  if (!gaps.empty()) {
    afterStart = gaps.front();
    gaps.erase(gaps.begin());
  }
  const auto idle = std::count_if(gaps.begin(), gaps.end(), [](nanoseconds g) { return g > nanoseconds{0}; });

  std::printf("baud %u, %d streams of %zu bytes, handler work %lld us\n", o.Baud, o.Streams, o.Bytes,
              static_cast<long long>(o.Work.count()));
  std::printf("frame %.1f us; a full 16-byte FIFO drains in %.1f us\n", Micros(frame), Micros(fifoDrain));
  const Histogram& lat = stats.RefillLatency;
  std::printf("queue empty -> next write queued (%llu samples): p50 %.0f us  p99 %.0f us  max %.0f us  (bucket 10 us)\n",
              static_cast<unsigned long long>(lat.Count()), Micros(lat.Percentile(0.5)), Micros(lat.Percentile(0.99)),
              Micros(lat.Max()));
  std::printf("idle line between asynchronous streams (%zu boundaries): p50 %.1f us  p99 %.1f us  max %.1f us; %ld with any idle time\n",
              gaps.size(), Micros(Percentile(gaps, 0.5)), Micros(Percentile(gaps, 0.99)),
              Micros(gaps.empty() ? nanoseconds{0} : *std::max_element(gaps.begin(), gaps.end())),
              static_cast<long>(idle));
  std::printf("machine: a 500 us sleep overslept p50 %.0f us  p99 %.0f us  max %.0f us (%llu naps)\n",
              Micros(oversleep.Percentile(0.5)), Micros(oversleep.Percentile(0.99)), Micros(oversleep.Max()),
              static_cast<unsigned long long>(oversleep.Count()));
  std::printf("idle line after the synchronous start (it waits for the line to go quiet): %.1f us\n",
              Micros(afterStart));
  return 0;
}
