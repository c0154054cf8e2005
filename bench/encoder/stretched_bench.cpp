// SPDX-License-Identifier: GPL-3.0-or-later
// Stretched encoder: time per packet (items/s = packets/s) for three- and five-byte
// packets, a poll of 300 mixed packets and the refusal path; and the line time the
// stretched lines take, against the same packets sent with 58 us "1" halves, 100 us "0"
// halves and the same minimal preamble (the centre of the command-station bands).
//
// Run a Release build by hand; the median over repetitions is the figure to read:
//   build-rel/bin/stretched_encoder_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true   (one command line)
// Goal: under 2 us median per three- and five-byte packet on one core, so that a poll of
// 300 packets stays under a millisecond.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <thread>
#include <vector>

#include "encoder/encode_stretched.h"

namespace dcc {
namespace {

constexpr int kPreamble = kStretchedPreambleDefault;
constexpr double kLineBitUs = 1e6 / 19200.0;
constexpr double kReferenceOneUs = 2 * 58.0;
constexpr double kReferenceZeroUs = 2 * 100.0;

// SplitMix64: reproducible spread-out values.
std::uint64_t Mixed(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

using Message = std::vector<std::uint8_t>;

std::vector<Message> RandomMessages(std::size_t count, int minLength, int maxLength, std::uint64_t seed) {
  std::vector<Message> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t value = Mixed(seed + i);
    const int length = minLength + static_cast<int>((value >> 56) % static_cast<unsigned>(maxLength - minLength + 1));
    Message m(static_cast<std::size_t>(length));
    for (std::uint8_t& b : m) {
      b = static_cast<std::uint8_t>(value);
      value >>= 8;
    }
    messages.push_back(std::move(m));
  }
  return messages;
}

void EncodeEach(benchmark::State& state, const std::vector<Message>& messages) {
  std::size_t next = 0;
  for (auto _ : state) {
    StretchedLine line = EncodeStretched(messages[next], kPreamble);
    benchmark::DoNotOptimize(line);
    next = next + 1 == messages.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EncodeStretched_ThreeBytes(benchmark::State& state) {
  static const std::vector<Message> messages = RandomMessages(65536, 3, 3, 1);
  EncodeEach(state, messages);
}
BENCHMARK(BM_EncodeStretched_ThreeBytes);

void BM_EncodeStretched_FiveBytes(benchmark::State& state) {
  static const std::vector<Message> messages = RandomMessages(65536, 5, 5, 2);
  EncodeEach(state, messages);
}
BENCHMARK(BM_EncodeStretched_FiveBytes);

// A station's poll: 300 packets of two to five bytes, one after the other (items = packets).
void BM_EncodeStretched_PollOf300(benchmark::State& state) {
  static const std::vector<Message> messages = RandomMessages(300, 2, 5, 3);
  for (auto _ : state) {
    for (const Message& m : messages) {
      StretchedLine line = EncodeStretched(m, kPreamble);
      benchmark::DoNotOptimize(line);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}
BENCHMARK(BM_EncodeStretched_PollOf300)->Unit(benchmark::kMicrosecond);

void BM_EncodeStretched_NoFraming(benchmark::State& state) {
  const Message message{0x01, 0xEF, 0xEF, 0xF7};
  for (auto _ : state) {
    StretchedLine line = EncodeStretched(message, kPreamble);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeStretched_NoFraming);

// Line time of the stretched lines against the reference packets.
struct LineTimes {
  std::uint64_t packets = 0;
  std::uint64_t noFraming = 0;
  double sumUs = 0.0;
  double maxUs = 0.0;
  double sumReferenceUs = 0.0;
  double maxReferenceUs = 0.0;
  double maxRatio = 0.0;  // of one packet

  void Add(const Message& m) {
    const StretchedLine line = EncodeStretched(m, kPreamble);
    if (!line.ok()) {
      ++noFraming;
      return;
    }
    // The reference: N "1" bits, the packet's bits (start bit, bytes, error byte, end bit).
    int ones = kPreamble + 1;  // and the end bit
    int zeros = static_cast<int>(m.size()) + 1;  // the start bit and one before each further byte
    std::uint8_t error = 0;
    for (const std::uint8_t b : m) error ^= b;
    auto countByte = [&](std::uint8_t b) {
      const int set = std::popcount(b);
      ones += set;
      zeros += 8 - set;
    };
    for (const std::uint8_t b : m) countByte(b);
    countByte(error);
    const double us = static_cast<double>(line.line().size()) * 10 * kLineBitUs;
    const double referenceUs = ones * kReferenceOneUs + zeros * kReferenceZeroUs;
    ++packets;
    sumUs += us;
    maxUs = std::max(maxUs, us);
    sumReferenceUs += referenceUs;
    maxReferenceUs = std::max(maxReferenceUs, referenceUs);
    maxRatio = std::max(maxRatio, us / referenceUs);
  }
  void Merge(const LineTimes& o) {
    packets += o.packets;
    noFraming += o.noFraming;
    sumUs += o.sumUs;
    maxUs = std::max(maxUs, o.maxUs);
    sumReferenceUs += o.sumReferenceUs;
    maxReferenceUs = std::max(maxReferenceUs, o.maxReferenceUs);
    maxRatio = std::max(maxRatio, o.maxRatio);
  }
};

void Report(benchmark::State& state, const LineTimes& t) {
  const double n = static_cast<double>(t.packets);
  state.counters["packets"] = n;
  state.counters["no_framing"] = static_cast<double>(t.noFraming);
  state.counters["mean_us"] = t.sumUs / n;
  state.counters["max_us"] = t.maxUs;
  state.counters["ref_mean_us"] = t.sumReferenceUs / n;
  state.counters["ref_max_us"] = t.maxReferenceUs;
  state.counters["ratio_mean"] = t.sumUs / t.sumReferenceUs;
  state.counters["ratio_max"] = t.maxUs / t.maxReferenceUs;
  state.counters["ratio_worst_packet"] = t.maxRatio;
}

// Every three-byte message once, on two threads (one Iteration: a survey, not a timing).
void BM_StretchedLineTime_AllThreeBytes(benchmark::State& state) {
  constexpr unsigned kThreads = 2;
  LineTimes total;
  for (auto _ : state) {
    std::array<LineTimes, kThreads> shares{};
    {
      std::vector<std::jthread> workers;
      for (unsigned t = 0; t < kThreads; ++t) {
        workers.emplace_back([&shares, t] {
          Message m(3);
          for (std::uint32_t v = t; v < (1u << 24); v += kThreads) {
            m[0] = static_cast<std::uint8_t>(v >> 16);
            m[1] = static_cast<std::uint8_t>(v >> 8);
            m[2] = static_cast<std::uint8_t>(v);
            shares[t].Add(m);
          }
        });
      }
    }  // joined here
    for (const LineTimes& s : shares) total.Merge(s);
  }
  Report(state, total);
}
BENCHMARK(BM_StretchedLineTime_AllThreeBytes)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_StretchedLineTime_RandomFiveBytes(benchmark::State& state) {
  const std::vector<Message> messages = RandomMessages(1000000, 5, 5, 4);
  LineTimes total;
  for (auto _ : state) {
    for (const Message& m : messages) total.Add(m);
  }
  Report(state, total);
}
BENCHMARK(BM_StretchedLineTime_RandomFiveBytes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace dcc
