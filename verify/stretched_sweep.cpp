// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/stretched_sweep.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "verify/sweep_shares.h"

namespace dcc {

namespace {

// The message of index `i`: `length` bytes taken from a 64-bit value.
using MessageSource = std::function<std::uint64_t(std::uint64_t i)>;

// SplitMix64: a well-mixed value for each index, so that a message depends on its index
// alone and any share of the indices can be drawn by any thread.
std::uint64_t Mixed(std::uint64_t x) {
  // The sums and products wrap modulo 2^64, which unsigned arithmetic defines. Both multipliers
  // are odd and each shift-and-xor can be undone, so two different inputs never give the same
  // 64-bit value; messages cut from the low bytes can still repeat.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Past the cap a message is dropped here, while the caller's counter goes on counting.
void KeepFirst(std::vector<ByteString>& kept, const ByteString& message) {
  if (kept.size() < StretchedTally::kKeptMessages) kept.push_back(message);
}

// All workers call the one `source` at the same time, so it must not change shared state. The
// checker and the message buffer are made once per share and reused for each index in it.
StretchedTally Sweep(std::uint64_t count, int length, const MessageSource& source, int minPreamble,
                     unsigned threads) {
  return SweepInShares<StretchedTally>(count, threads, [&](std::uint64_t first, std::uint64_t last,
                                                           StretchedTally& tally) {
    StretchedChecker checker;
    ByteString message(static_cast<std::size_t>(length), '\0');
    for (std::uint64_t i = first; i < last; ++i) {
      std::uint64_t value = source(i);
      // The last byte takes the lowest eight bits, so with length 2 index 0x1234 becomes the bytes
      // 12 34. Bits above 8 * length are left out.
      for (int b = length - 1; b >= 0; --b) {
        message[static_cast<std::size_t>(b)] = static_cast<char>(value & 0xFF);
        value >>= 8;
      }
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
      tally.Add(message, checker.Check({bytes, message.size()}, minPreamble));
    }
  });
}

}  // namespace

void StretchedTally::Add(const ByteString& message, const StretchedCheck& check) {
  ++messages;
  switch (check.outcome) {
    case StretchedCheck::Outcome::Exact:
      // Zero stands for "none yet" in minPreamble, so the first exact message sets it outright;
      // std::min against the initial 0 would stay at 0. The test needs `exact` as it was before
      // the increment below.
      minPreamble = exact == 0 ? check.preamble : std::min(minPreamble, check.preamble);
      maxPreamble = std::max(maxPreamble, check.preamble);
      ++exact;
      longestZeroHalfUs = std::max(longestZeroHalfUs, check.longestZeroHalfUs);
      lineBytes += check.line.size();
      maxLineBytes = std::max(maxLineBytes, check.line.size());
      break;
    case StretchedCheck::Outcome::Inexact:
      ++inexact;
      // Message and fault are stored under one condition so that both vectors keep the same length
      // and index i names the same case in each.
      if (inexactMessages.size() < kKeptMessages) {
        inexactMessages.push_back(message);
        inexactFaults.push_back(check.fault);
      }
      break;
    case StretchedCheck::Outcome::NoFraming:
      ++noFraming;
      KeepFirst(noFramingMessages, message);
      break;
    case StretchedCheck::Outcome::FramingMissed:
      ++framingMissed;
      KeepFirst(framingMissedMessages, message);
      break;
    case StretchedCheck::Outcome::Refused:
      ++refused;
      KeepFirst(refusedMessages, message);
      break;
  }
}

void StretchedTally::Merge(const StretchedTally& other) {
  // A share without exact messages still has minPreamble 0, which would drag the minimum down.
  // This has to run before `exact` is added up, since it asks whether this tally had any of its
  // own.
  if (other.exact > 0) {
    minPreamble = exact == 0 ? other.minPreamble : std::min(minPreamble, other.minPreamble);
    maxPreamble = std::max(maxPreamble, other.maxPreamble);
  }
  messages += other.messages;
  exact += other.exact;
  inexact += other.inexact;
  noFraming += other.noFraming;
  framingMissed += other.framingMissed;
  refused += other.refused;
  longestZeroHalfUs = std::max(longestZeroHalfUs, other.longestZeroHalfUs);
  lineBytes += other.lineBytes;
  maxLineBytes = std::max(maxLineBytes, other.maxLineBytes);
  // Entries already held stay in front. As each share keeps up to 16 of its own, merging in share
  // order yields the first 16 of the whole sweep.
  for (std::size_t i = 0; i < other.inexactMessages.size(); ++i) {
    if (inexactMessages.size() < kKeptMessages) {
      inexactMessages.push_back(other.inexactMessages[i]);
      inexactFaults.push_back(other.inexactFaults[i]);
    }
  }
  for (const ByteString& m : other.noFramingMessages) KeepFirst(noFramingMessages, m);
  for (const ByteString& m : other.framingMissedMessages) KeepFirst(framingMissedMessages, m);
  for (const ByteString& m : other.refusedMessages) KeepFirst(refusedMessages, m);
}

StretchedTally SweepStretched(int length, int minPreamble, unsigned threads) {
  if (length != 2 && length != 3) throw std::invalid_argument("messages of 2 or 3 bytes only");
  // Two bytes make 65,536 messages and three make 16,777,216; the index itself is the message.
  const std::uint64_t count = std::uint64_t{1} << (8 * length);
  return Sweep(count, length, [](std::uint64_t i) { return i; }, minPreamble, threads);
}

StretchedTally SweepStretchedRandom(int length, std::uint64_t count, std::uint64_t seed, int minPreamble,
                                    unsigned threads) {
  if (length < 2 || length > 5) throw std::invalid_argument("random messages of 2 to 5 bytes only");
  // The multiplier sets neighbouring seeds 0x100000001B3 inputs apart, so their index ranges don't
  // overlap in sweeps shorter than that.
  return Sweep(count, length, [seed](std::uint64_t i) { return Mixed(seed * 0x100000001B3ull + i); },
               minPreamble, threads);
}

}  // namespace dcc
