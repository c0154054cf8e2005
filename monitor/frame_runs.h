// SPDX-License-Identifier: GPL-3.0-or-later
// The level runs of one serial frame, for every byte value, derived from the framing alone:
// start bit at space, 8 data bits least significant first, stop bit at mark. The monitor
// reads a frame as its space/mark pairs; this table spares it from walking the bits.
#pragma once

#include <array>
#include <cstdint>

namespace dcc::frame {

inline constexpr int kLineBits = 10;
inline constexpr int kMaxPairs = kLineBits / 2;  // levels alternate at every line bit: 0x55

// Level of line bit `i` (0 = start bit, 9 = stop bit) of the frame of `byte`; true is mark.
constexpr bool Level(std::uint8_t byte, int i) {
  if (i == 0) return false;
  if (i == kLineBits - 1) return true;
  return ((byte >> (i - 1)) & 1) != 0;
}

// The frame as pairs of a space run and the mark run after it, lengths in line bits.
struct Pairs {
  std::uint8_t count = 0;
  std::array<std::uint8_t, kMaxPairs> firstLineBit{};
  std::array<std::uint8_t, kMaxPairs> space{};
  std::array<std::uint8_t, kMaxPairs> mark{};
};

constexpr Pairs PairsOf(std::uint8_t byte) {
  Pairs p;
  int i = 0;
  while (i < kLineBits) {
    const int first = i;
    while (i < kLineBits && !Level(byte, i)) ++i;
    const int spaceEnd = i;
    while (i < kLineBits && Level(byte, i)) ++i;
    p.firstLineBit[p.count] = static_cast<std::uint8_t>(first);
    p.space[p.count] = static_cast<std::uint8_t>(spaceEnd - first);
    p.mark[p.count] = static_cast<std::uint8_t>(i - spaceEnd);
    ++p.count;
  }
  return p;
}

inline constexpr std::array<Pairs, 256> kPairs = [] {
  std::array<Pairs, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = PairsOf(static_cast<std::uint8_t>(b));
  return table;
}();

// Every frame starts at space and ends at mark, so each pair has both halves and the
// pairs fill the frame.
constexpr bool EveryFrameIsWholePairs() {
  for (const Pairs& p : kPairs) {
    if (p.count < 1 || p.count > kMaxPairs) return false;
    int total = 0;
    for (int k = 0; k < p.count; ++k) {
      if (p.space[k] == 0 || p.mark[k] == 0 || p.firstLineBit[k] != total) return false;
      total += p.space[k] + p.mark[k];
    }
    if (total != kLineBits) return false;
  }
  return true;
}
static_assert(EveryFrameIsWholePairs());
static_assert(kPairs[0x55].count == 5);                                          // 0101010101
static_assert(kPairs[0x00].count == 1 && kPairs[0x00].space[0] == 9);            // 0000000001
static_assert(kPairs[0xFF].count == 1 && kPairs[0xFF].mark[0] == 9);             // 0111111111
static_assert(kPairs[0xC6].count == 2 && kPairs[0xC6].space[1] == 3);            // 0011000111

}  // namespace dcc::frame
