// SPDX-License-Identifier: GPL-3.0-or-later
// The stretched encoder's self-check over many packets: every message of two or three
// bytes, or a given number of random ones of two to five bytes, through EncodeStretched
// and the line monitor, counted by outcome. `dccline verify --stretch` prints the counts.
//
// Threads: each sweep starts `threads` workers (std::thread), each with its own
// StretchedChecker over a contiguous share of the messages, and joins them all before
// it returns; an exception in a worker is rethrown to the caller after the join. The
// random messages depend on the seed and their number only, not on the threads.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_string.h"
#include "verify/stretched_check.h"

namespace dcc {

struct StretchedTally {
  static constexpr std::size_t kKeptMessages = 16;

  std::uint64_t messages = 0;
  std::uint64_t exact = 0;
  std::uint64_t inexact = 0;
  std::uint64_t noFraming = 0;        // confirmed by the exhaustive search
  std::uint64_t framingMissed = 0;    // the search found a framing the encoder did not
  std::uint64_t refused = 0;
  int minPreamble = 0;              // the shortest and longest preamble of the exact ones
  int maxPreamble = 0;
  double longestZeroHalfUs = 0.0;   // over all exact ones
  std::uint64_t lineBytes = 0;      // of the exact ones, for the mean
  std::size_t maxLineBytes = 0;
  std::vector<ByteString> inexactMessages;    // the first few, with why
  std::vector<std::string> inexactFaults;
  std::vector<ByteString> noFramingMessages;  // the first few
  std::vector<ByteString> framingMissedMessages;
  std::vector<ByteString> refusedMessages;

  void Add(const ByteString& message, const StretchedCheck& check);
  void Merge(const StretchedTally& other);
};

// All 256^length messages of `length` bytes (2 or 3). Throws std::invalid_argument for
// another length.
StretchedTally SweepStretched(int length, int minPreamble, unsigned threads);

// `count` random messages of `length` bytes (2 to 5), drawn from `seed`.
StretchedTally SweepStretchedRandom(int length, std::uint64_t count, std::uint64_t seed, int minPreamble,
                                    unsigned threads);

}  // namespace dcc
