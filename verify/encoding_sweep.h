// SPDX-License-Identifier: GPL-3.0-or-later
// The exhaustive self-check: every message of two (or three) bytes through the encoder
// and the line monitor, counted by outcome. `dccline verify` prints the counts.
//
// Threads: SweepMessages starts `threads` workers (std::thread), each with its own
// EncodingChecker over a contiguous share of the messages, and joins them all before it
// returns; an exception in a worker is rethrown to the caller after the join.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/byte_string.h"
#include "verify/encoding_check.h"

namespace dcc {

struct SweepTally {
  static constexpr int kCountedLengths = 32;  // preamble and trailer lengths; longer ones land in the last

  std::uint64_t messages = 0;
  std::uint64_t exact = 0;
  std::uint64_t inexact = 0;
  std::uint64_t noLeaf = 0;
  std::uint64_t withF0 = 0;                              // among the encoded ones
  std::array<std::uint64_t, kCountedLengths> preamble{};      // exact encodings by preamble length
  std::array<std::uint64_t, kCountedLengths> trailingOnes{};  // exact encodings by trailing "1" bits
  std::map<std::string, std::uint64_t> diagnostics;      // by the leaf's text
  std::vector<ByteString> inexactMessages;               // the first few, for the report
  std::vector<ByteString> noLeafMessages;                // likewise

  static constexpr std::size_t kKeptMessages = 16;

  void Add(const ByteString& message, const EncodingCheck& check);
  void Merge(const SweepTally& other);
  std::uint64_t diagnosticCount() const;
};

// All 256^length messages of `length` bytes (2 or 3), in `threads` workers (at least 1).
// Throws std::invalid_argument for another length.
SweepTally SweepMessages(int length, unsigned threads);

}  // namespace dcc
