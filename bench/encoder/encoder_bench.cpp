// Encoder speed: EncodeMessage on two-byte messages (items/s = messages/s), its failure
// path, and the sweep over all 16777216 three-byte messages split over threads.
//
// Run a Release build: build-rel/bin/encoder_bench. Goals: at most 300 ns per two-byte
// message (median), the whole three-byte sweep under 30 s on two cores.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>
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

// Every three-byte message once; each thread takes its share of the first byte. Counters:
// how many messages were encoded, reached a leaf encoding nothing, or a diagnostic leaf.
void BM_ThreeByteSweep(benchmark::State& state) {
  std::ostream discard(nullptr);  // the diagnostic lines ("Fehler1" ...) go nowhere
  std::int64_t encoded = 0;
  std::int64_t noLeaf = 0;
  std::int64_t diagnostic = 0;
  for (auto _ : state) {
    ByteString message(3, '\0');
    for (int first = state.thread_index(); first < 256; first += state.threads()) {
      message[0] = static_cast<char>(first);
      for (int second = 0; second < 256; ++second) {
        message[1] = static_cast<char>(second);
        for (int third = 0; third < 256; ++third) {
          message[2] = static_cast<char>(third);
          try {
            ByteString line = EncodeMessage(message, discard);
            benchmark::DoNotOptimize(line);
            ++encoded;
          } catch (const EncodeError& error) {
            (error.kind() == EncodeError::Kind::Diagnostic ? diagnostic : noLeaf) += 1;
          }
        }
      }
    }
  }
  state.SetItemsProcessed(encoded + noLeaf + diagnostic);
  state.counters["encoded"] = static_cast<double>(encoded);
  state.counters["no_leaf"] = static_cast<double>(noLeaf);
  state.counters["diagnostic"] = static_cast<double>(diagnostic);
}
BENCHMARK(BM_ThreeByteSweep)->Threads(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace dcc
