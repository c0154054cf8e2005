// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/stretched_framing.h"

#include <algorithm>

namespace dcc::stretch {

namespace {

// Line bits from a state to the end; anything at or above it means "no way to the end".
// Far above any real count, and far below int's limit after the at most ten line bits
// each of 64 levels adds to it, so it needs no clamping.
constexpr int kNoWay = 1 << 20;

// A preamble of minPreamble + e "1" bits, e = 0..4, starts the bits at every even frame
// position once; a fifth extra bit would only repeat a position a frame later.
constexpr int kPreambleChoices = kFrameLineBits / kOneLineBits;

using PerPosition = std::array<int, kFrameLineBits>;

// The backward pass: rest[i][p], the fewest line bits from bit i, begun at frame position
// p, to the end of the last frame, trailing "1" bits included; and length[i][p], the line
// bits that bit i takes on such a way (for a "0" the shortest of the ties: rule 3).
struct Tables {
  std::array<PerPosition, kMaxBits + 1> rest;
  std::array<std::array<std::uint8_t, kFrameLineBits>, kMaxBits> length;
};

// After the last bit: "1" bits complete its frame, which an odd position cannot.
constexpr int TrailingLineBits(int pos) {
  if (pos == 0) return 0;
  return pos % kOneLineBits == 0 ? kFrameLineBits - pos : kNoWay;
}

void FillTables(const DccBits& bits, Tables& t) {
  const int n = bits.size();
  for (int p = 0; p < kFrameLineBits; ++p) t.rest[n][p] = TrailingLineBits(p);
  for (int i = n - 1; i >= 0; --i) {
    const PerPosition& next = t.rest[i + 1];
    PerPosition& here = t.rest[i];
    std::array<std::uint8_t, kFrameLineBits>& length = t.length[i];
    // ends[q]: a bit that ends at frame position q (10 = the frame's end, where the next
    // bit starts a new frame at 0) and what follows it, counted from the frame's start.
    // A bit from p to q costs ends[q] - p.
    std::array<int, kFrameLineBits + 1> ends;
    for (int q = 0; q < kFrameLineBits; ++q) ends[q] = q + next[q];
    ends[kFrameLineBits] = kFrameLineBits + next[0];
    here.fill(kNoWay);
    if (bits[i]) {
      for (int p = 0; p + kOneLineBits <= kFrameLineBits; ++p) {
        here[p] = ends[p + kOneLineBits] - p;
        length[p] = kOneLineBits;
      }
    } else {
      // A "0" from p may end anywhere from p + 4 to the frame's end: the best of a
      // suffix of ends, the earliest end among equals.
      int best = ends[kFrameLineBits];
      int bestEnd = kFrameLineBits;
      for (int p = kFrameLineBits - kMinZeroLineBits; p >= 0; --p) {
        const int q = p + kMinZeroLineBits;
        if (ends[q] <= best) {
          best = ends[q];
          bestEnd = q;
        }
        here[p] = best - p;
        length[p] = static_cast<std::uint8_t>(bestEnd - p);
      }
    }
  }
}

}  // namespace

std::optional<Framing> FrameBits(const DccBits& bits, int minPreamble) {
  Tables t;
  FillTables(bits, t);

  // Rule 1, then rule 2: the first of the least.
  int bestTotal = kNoWay;
  int bestPreamble = 0;
  for (int extra = 0; extra < kPreambleChoices; ++extra) {
    const int ones = minPreamble + extra;
    const int preambleLineBits = ones * kOneLineBits;
    const int total = preambleLineBits + t.rest[0][preambleLineBits % kFrameLineBits];
    if (total < bestTotal) {
      bestTotal = total;
      bestPreamble = ones;
    }
  }
  if (bestTotal >= kNoWay) return std::nullopt;

  Framing f;
  f.preambleOnes = bestPreamble;
  f.bitCount = bits.size();
  f.lineBits = bestTotal;
  int pos = (bestPreamble * kOneLineBits) % kFrameLineBits;
  for (int i = 0; i < bits.size(); ++i) {
    const int length = t.length[i][pos];
    // Rule 4 (a "1" splits into 1 + 1 by the same rule).
    f.spaceLineBits[i] = static_cast<std::uint8_t>(length / 2);
    f.markLineBits[i] = static_cast<std::uint8_t>(length - length / 2);
    pos += length;
    if (pos == kFrameLineBits) pos = 0;
  }
  f.trailingOnes = TrailingLineBits(pos) / kOneLineBits;
  return f;
}

void AppendLineBytes(const Framing& framing, ByteString& out) {
  // Line bits of the current frame, bit j = line bit j (1 = mark), filled bit by bit.
  std::uint32_t frame = 0;
  int pos = 0;
  auto put = [&](int space, int mark) {
    frame |= ((std::uint32_t{1} << mark) - 1) << (pos + space);
    pos += space + mark;
    if (pos == kFrameLineBits) {
      out += static_cast<char>((frame >> 1) & 0xFF);  // the data bits between start and stop bit
      frame = 0;
      pos = 0;
    }
  };
  for (int k = 0; k < framing.preambleOnes; ++k) put(kOneHalfLineBits, kOneHalfLineBits);
  for (int i = 0; i < framing.bitCount; ++i) put(framing.spaceLineBits[i], framing.markLineBits[i]);
  for (int k = 0; k < framing.trailingOnes; ++k) put(kOneHalfLineBits, kOneHalfLineBits);
}

}  // namespace dcc::stretch
