// SPDX-License-Identifier: GPL-3.0-or-later
// Encoder speed: EncodeMessage on two-byte messages (items/s = messages/s), its failure
// path, and the sweep over all 16777216 three-byte messages split over threads.
//
// Run a Release build: build-rel/bin/encoder_bench. Goals: at most 300 ns per two-byte
// message (median), the whole three-byte sweep under 30 s on two cores.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "encoder/encode_message.h"
#include "tests/encoder/encoder_test_support.h"
#include "tests/encoder/message_corpus.h"

namespace dcc {
namespace {

// All 65536 two-byte messages, visited in an order that jumps across the space so that
// consecutive calls do not see nearly the same bits.
const std::vector<ByteString>& TwoByteMessages() {
  static const std::vector<ByteString> messages = [] {
    std::vector<ByteString> all;
    all.reserve(65536);
    for (std::uint32_t i = 0; i < 65536; ++i) {
      const std::uint32_t m = (i * 40503u) & 0xFFFFu;  // odd multiplier: a permutation
      all.push_back({static_cast<char>(m >> 8), static_cast<char>(m & 0xFF)});
    }
    return all;
  }();
  return messages;
}

void BM_EncodeMessage_TwoBytes(benchmark::State& state) {
  const std::vector<ByteString>& messages = TwoByteMessages();
  std::size_t next = 0;
  for (auto _ : state) {
    ByteString line = EncodeMessage(messages[next]);
    benchmark::DoNotOptimize(line);
    next = (next + 1) & 0xFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeMessage_TwoBytes);

// The worked examples: each has F0 rewrites or deep nodes that the spread meets rarely.
void BM_EncodeMessage_WorkedExamples(benchmark::State& state) {
  std::vector<ByteString> messages;
  for (const test::MessageCase& c : test::WorkedMessages)
    messages.push_back(test::Bytes(c.message));
  std::size_t next = 0;
  for (auto _ : state) {
    ByteString line = EncodeMessage(messages[next]);
    benchmark::DoNotOptimize(line);
    next = next + 1 == messages.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeMessage_WorkedExamples);

// A message that reaches a leaf encoding nothing: the error is built and thrown.
void BM_EncodeMessage_NoLeaf(benchmark::State& state) {
  const ByteString message = test::Bytes("80 F7 EF");
  std::ostream discard(nullptr);
  for (auto _ : state) {
    try {
      ByteString line = EncodeMessage(message, discard);
      benchmark::DoNotOptimize(line);
    } catch (const EncodeError& error) {
      benchmark::DoNotOptimize(&error);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeMessage_NoLeaf);

// Counts of one share of the three-byte sweep.
struct SweepCounts {
  std::int64_t encoded = 0;
  std::int64_t noLeaf = 0;
  std::int64_t diagnostic = 0;
};

// Encodes every three-byte message whose first byte is `first`, `first` + `step`, ...
SweepCounts SweepShare(int first, int step) {
  std::ostream discard(nullptr);  // the diagnostic lines ("Fehler1" ...) go nowhere
  SweepCounts counts;
  ByteString message(3, '\0');
  for (int b1 = first; b1 < 256; b1 += step) {
    message[0] = static_cast<char>(b1);
    for (int b2 = 0; b2 < 256; ++b2) {
      message[1] = static_cast<char>(b2);
      for (int b3 = 0; b3 < 256; ++b3) {
        message[2] = static_cast<char>(b3);
        try {
          ByteString line = EncodeMessage(message, discard);
          benchmark::DoNotOptimize(line);
          ++counts.encoded;
        } catch (const EncodeError& error) {
          ++(error.kind() == EncodeError::Kind::Diagnostic ? counts.diagnostic : counts.noLeaf);
        }
      }
    }
  }
  return counts;
}

// Every three-byte message once, shared out over `threads` threads of its own, so that the
// time reported is the wall time of the whole sweep. Counters: messages encoded, reaching a
// leaf that encodes nothing, reaching a diagnostic leaf.
void BM_ThreeByteSweep(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  SweepCounts total;
  for (auto _ : state) {
    std::vector<SweepCounts> shares(static_cast<std::size_t>(threads));
    {
      std::vector<std::jthread> workers;
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&shares, t, threads] {
          shares[static_cast<std::size_t>(t)] = SweepShare(t, threads);
        });
      }
    }  // joined here
    for (const SweepCounts& share : shares) {
      total.encoded += share.encoded;
      total.noLeaf += share.noLeaf;
      total.diagnostic += share.diagnostic;
    }
  }
  state.SetItemsProcessed(total.encoded + total.noLeaf + total.diagnostic);
  state.counters["encoded"] = static_cast<double>(total.encoded);
  state.counters["no_leaf"] = static_cast<double>(total.noLeaf);
  state.counters["diagnostic"] = static_cast<double>(total.diagnostic);
}
BENCHMARK(BM_ThreeByteSweep)
    ->Arg(2)
    ->ArgName("threads")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace dcc
