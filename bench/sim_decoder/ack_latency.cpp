// SPDX-License-Identifier: GPL-3.0-or-later
// Measures, on the simulated programming line with the simulated decoder on it:
//  - how late a modem watch on the port records the acknowledgement's edges, from the
//    edge's own (model) time to the moment a consumer waiting on the watch wakes;
//  - the line time of one byte-verify sequence (3 resets, 5 verifies, 1 reset), the
//    unit a CV read is made of.
// The packets are framed by the stretched encoder with a 22-bit preamble.
//
//   ack_latency [--sequences N]    (default 50; about 100 ms of line time each)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "encoder/encode_stretched.h"
#include "serial/com_port.h"
#include "serial/simulated_line.h"
#include "sim_decoder/simulated_decoder.h"

namespace {

using namespace std::chrono;
using namespace dcc;

ByteString Packets(const ByteString& data, int count) {
  const StretchedLine line = EncodeStretched(data, 22);
  if (!line.ok()) {
    std::fprintf(stderr, "%s\n", line.error().message.c_str());
    std::exit(1);
  }
  ByteString out;
  for (int k = 0; k < count; ++k) out += line.line();
  return out;
}

double Micros(nanoseconds d) { return duration<double, std::micro>(d).count(); }

nanoseconds At(std::vector<nanoseconds> v, double p) {
  if (v.empty()) return nanoseconds{0};
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int sequences = 50;
  if (argc == 3 && std::strcmp(argv[1], "--sequences") == 0) sequences = std::atoi(argv[2]);
  else if (argc != 1) {
    std::fprintf(stderr, "usage: ack_latency [--sequences N]\n");
    return 2;
  }

  SimulatedLine line;
  sim::SimulatedDecoder decoder(line);
  TComPort port(PortBackends{.Sim = &line});
  port.SetPort("sim");
  port.SetBaudRate(TBaudRate::br19200);
  port.Open();
  port.SetDTR(true);
  const auto watch = port.WatchModemInput(ModemInput::Cts);

  std::vector<nanoseconds> late;
  std::atomic<bool> done{false};
  std::jthread consumer([&] {
    auto since = watch->BaseTime();
    while (!done) {
      if (!watch->WaitEdgeSince(since, steady_clock::now() + milliseconds(200))) continue;
      const auto woke = steady_clock::now();
      for (const ModemEdge& e : watch->EdgesSince(since)) {
        late.push_back(woke - e.At);
        since = e.At + nanoseconds(1);
      }
    }
  });

  port.Write(Packets(ByteString("\xFF\x00", 2), 20));
  const ByteString reset(2, '\0');  // 00 00, its error byte 00
  const ByteString verify("\x74\x00\x03", 3);  // verify byte: CV1 = 3
  const ByteString sequence = Packets(reset, 3) + Packets(verify, 5) + Packets(reset, 1);
  const auto start = steady_clock::now();
  for (int k = 0; k < sequences; ++k) port.WriteAhead(sequence);
  port.Write(Packets(reset, 1));
  const auto lineTime = steady_clock::now() - start;
  // The last pulse ends 6 ms after its packet: wait for its edge.
  watch->WaitEdgeSince(line.ClockTime(line.Now()) - milliseconds(1), steady_clock::now() + seconds(1));
  done = true;
  consumer.join();

  LineSettings standard;
  standard.BaudRate = TBaudRate::br19200;
  std::printf("sequences %d, %zu line bytes each (%.1f ms at 19200 baud), acknowledged %llu\n", sequences,
              sequence.size(), Micros(FrameTime(standard) * static_cast<std::int64_t>(sequence.size())) / 1000.0,
              static_cast<unsigned long long>(decoder.Stats().Acknowledged));
  std::printf("decoder: %llu packets, refusal %d\n", static_cast<unsigned long long>(decoder.Stats().Packets), static_cast<int>(decoder.Stats().LastRefusal));
  std::printf("all sequences: %.1f ms\n", Micros(lineTime) / 1000.0);
  std::printf("edges seen %zu; a waiting consumer woke after the edge: p50 %.0f us, p99 %.0f us, max %.0f us\n",
              late.size(), Micros(At(late, 0.5)), Micros(At(late, 0.99)), Micros(At(late, 1.0)));
  return 0;
}
