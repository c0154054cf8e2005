// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/encoding_sweep.h"

#include <algorithm>
#include <stdexcept>

#include "verify/sweep_shares.h"

namespace dcc {

namespace {

std::size_t Clamped(int length) {
  return static_cast<std::size_t>(std::clamp(length, 0, SweepTally::kCountedLengths - 1));
}

// Writes the value with its highest byte first, so counting upwards walks the messages in byte
// order: 0x0102 with length 2 becomes 01 02.
ByteString MessageOf(std::uint32_t value, int length) {
  ByteString message(static_cast<std::size_t>(length), '\0');
  for (int i = length - 1; i >= 0; --i) {
    message[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return message;
}

// Covers first up to but not including last. One checker serves the whole range, since each check
// resets its monitor.
void SweepRange(std::uint32_t first, std::uint32_t last, int length, SweepTally& tally) {
  EncodingChecker checker;
  for (std::uint32_t value = first; value < last; ++value) {
    const ByteString message = MessageOf(value, length);
    tally.Add(message, checker.Check(message));
  }
}

}  // namespace

// Each message lands in exactly one outcome, so messages equals exact + inexact + noLeaf +
// diagnosticCount(). withF0 cuts across the outcomes and is not part of that sum.
void SweepTally::Add(const ByteString& message, const EncodingCheck& check) {
  ++messages;
  if (!check.line.empty() && check.hasF0) ++withF0;
  switch (check.outcome) {
    case EncodingCheck::Outcome::Exact:
      ++exact;
      ++preamble[Clamped(check.preamble)];
      ++trailingOnes[Clamped(check.trailingOnes)];
      break;
    case EncodingCheck::Outcome::Inexact:
    case EncodingCheck::Outcome::TooShort:  // never for these lengths; counted, not hidden
      ++inexact;
      // Only the list is capped; the counter above goes on, so it can exceed the number of
      // messages kept.
      if (inexactMessages.size() < kKeptMessages) inexactMessages.push_back(message);
      break;
    case EncodingCheck::Outcome::NoLeaf:
      ++noLeaf;
      if (noLeafMessages.size() < kKeptMessages) noLeafMessages.push_back(message);
      break;
    case EncodingCheck::Outcome::Diagnostic:
      ++diagnostics[check.diagnostic];
      break;
  }
}

// Adds another tally to this one. The counts do not depend on the order of merging, but the kept
// messages do: those already here stay, and the other's fill the remaining places.
void SweepTally::Merge(const SweepTally& other) {
  messages += other.messages;
  exact += other.exact;
  inexact += other.inexact;
  noLeaf += other.noLeaf;
  withF0 += other.withF0;
  for (int i = 0; i < kCountedLengths; ++i) {
    preamble[i] += other.preamble[i];
    trailingOnes[i] += other.trailingOnes[i];
  }
  // A text not seen here before starts at zero through operator[].
  for (const auto& [text, count] : other.diagnostics) diagnostics[text] += count;
  for (const ByteString& m : other.inexactMessages) {
    if (inexactMessages.size() < kKeptMessages) inexactMessages.push_back(m);
  }
  for (const ByteString& m : other.noLeafMessages) {
    if (noLeafMessages.size() < kKeptMessages) noLeafMessages.push_back(m);
  }
}

std::uint64_t SweepTally::diagnosticCount() const {
  std::uint64_t total = 0;
  for (const auto& entry : diagnostics) total += entry.second;
  return total;
}

// The length is checked before it is used in the shift below.
SweepTally SweepMessages(int length, unsigned threads) {
  if (length != 2 && length != 3) throw std::invalid_argument("messages of 2 or 3 bytes only");
  // 65,536 messages for two bytes and 16,777,216 for three. Both fit in 32 bits, end value
  // included, so the casts in the lambda lose nothing.
  const std::uint64_t total = std::uint64_t{1} << (8 * length);
  return SweepInShares<SweepTally>(total, threads, [&](std::uint64_t first, std::uint64_t last, SweepTally& tally) {
    SweepRange(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), length, tally);
  });
}

}  // namespace dcc
