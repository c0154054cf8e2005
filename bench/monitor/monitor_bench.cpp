// SPDX-License-Identifier: GPL-3.0-or-later
// Line monitor throughput (bytes/s) on station-like lines, with start times, on a line full
// of faults, and the encode-and-check step that `dccline verify` runs per message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "encoder/encode_message.h"
#include "encoder/fixed_lines.h"
#include "verify/encoding_check.h"
#include "monitor/line_monitor.h"

namespace {

// Counts what arrives, so that the work cannot be dropped.
class CountingSink : public dcc::MonitorSink {
 public:
  void OnBit(const dcc::DccBit&) override { ++bits; }
  void OnPacket(const dcc::Packet& p) override { packets += p.valid ? 1 : 0; }
  void OnFault(const dcc::Fault&) override { ++faults; }
  std::uint64_t bits = 0;
  std::uint64_t packets = 0;
  std::uint64_t faults = 0;
};

// A refresh stream as the station sends it: speed, group one and group two packets of
// several locomotives, idle packets between, repeated up to `bytes`.
std::string StationLine(std::size_t bytes) {
  std::string line;
  while (line.size() < bytes) {
    for (int loco = 1; loco <= 9 && line.size() < bytes; ++loco) {
      const auto a = static_cast<char>(loco);
      line += dcc::EncodeMessage({a, static_cast<char>(0x60 | loco)});
      line += dcc::EncodeMessage({a, static_cast<char>(0x90)});
      line += dcc::EncodeMessage({a, static_cast<char>(0xB0 | loco)});
      line += dcc::IdlePacketLine;
    }
  }
  line.resize(bytes);
  return line;
}

void BM_DecodeStationLine(benchmark::State& state) {
  const std::string line = StationLine(static_cast<std::size_t>(state.range(0)));
  CountingSink sink;
  dcc::LineMonitor monitor(sink);
  for (auto _ : state) {
    monitor.Feed(line);
    monitor.Finish();
  }
  std::uint64_t packets = sink.packets;
  benchmark::DoNotOptimize(packets);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeStationLine)->ArgName("bytes")->Range(64, 64 << 10);

// Each byte with its start time, as a simulated line hands them over.
void BM_DecodeTimedLine(benchmark::State& state) {
  const std::string line = StationLine(static_cast<std::size_t>(state.range(0)));
  CountingSink sink;
  dcc::LineMonitor monitor(sink);
  const double frameUs = 10 * monitor.lineBitUs();
  double t = 0.0;
  for (auto _ : state) {
    for (const char c : line) {
      monitor.Feed(static_cast<std::uint8_t>(c), t);
      t += frameUs;
    }
  }
  std::uint64_t packets = sink.packets;
  benchmark::DoNotOptimize(packets);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeTimedLine)->ArgName("bytes")->Arg(4 << 10);

// The fault path: random bytes, mostly bit errors, broken packets and skipped bits.
void BM_DecodeNoise(benchmark::State& state) {
  std::mt19937 random(1);
  std::string line(static_cast<std::size_t>(state.range(0)), '\0');
  for (char& c : line) c = static_cast<char>(random() & 0xFF);
  CountingSink sink;
  dcc::LineMonitor monitor(sink);
  for (auto _ : state) {
    monitor.Feed(line);
    monitor.Finish();
  }
  std::uint64_t faults = sink.faults;
  benchmark::DoNotOptimize(faults);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeNoise)->ArgName("bytes")->Arg(4 << 10);

// Encode one two-byte message and judge it through the monitor, per message.
void BM_CheckTwoByteMessage(benchmark::State& state) {
  dcc::EncodingChecker checker;
  std::uint32_t value = 0;
  for (auto _ : state) {
    const dcc::ByteString message{static_cast<char>(value >> 8), static_cast<char>(value)};
    dcc::EncodingCheck check = checker.Check(message);
    benchmark::DoNotOptimize(check);
    value = (value + 1) & 0xFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckTwoByteMessage);

// Judging alone, on a line encoded beforehand: the monitor's share of the check.
void BM_JudgeTwoByteMessage(benchmark::State& state) {
  dcc::EncodingChecker checker;
  const dcc::ByteString message{0x03, 0x7F};
  const dcc::ByteString line = dcc::EncodeMessage(message);
  for (auto _ : state) {
    dcc::EncodingCheck check = checker.Judge(message, line);
    benchmark::DoNotOptimize(check);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JudgeTwoByteMessage);

}  // namespace
