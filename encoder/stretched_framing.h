// SPDX-License-Identifier: GPL-3.0-or-later
// Stretched framing: DCC bits cut into serial frames (19200 baud 8N1) where a "0" may
// take any length the frame leaves it, not only the lengths of the line-code alphabet.
//
// Principles of operation
//   A line bit lasts T (52.08 us). A DCC "1" is one line bit at space and one at mark;
//   a "0" is k >= 2 line bits at space and m >= 2 at mark (NMRA S-9.1 lets a command
//   station stretch the halves of a "0", and they need not be equal). A frame is ten
//   line bits, start bit at space, stop bit at mark, so every frame boundary is a
//   mark->space edge: a frame holds whole DCC bits whose line bits add up to exactly
//   ten. A "1" (2 line bits) fits at frame positions 0..8, a "0" (4 to 10 line bits) at
//   0..6. The data byte of a frame follows from the levels of its line bits.
//   The preamble is at least `minPreamble` "1" bits from a frame boundary on; the bits
//   follow it, and "1" bits after the last of them complete its frame (they are not
//   counted towards any preamble after it).
//
// Choice among the framings (dynamic program over bit position x frame position, solved
// from the last bit backwards, then read forwards), deterministic:
//   1. the least line time (the fewest frames);
//   2. then the fewest preamble "1" bits;
//   3. then, bit by bit from the first on, each "0" as short as still allows 1 and 2;
//   4. each "0" split evenly, the space half one line bit shorter when its length is odd.
//
// Interface summary
//   DccBits                    - up to 64 DCC bits, first bit first
//   FrameBits(bits, minPre)    - the chosen framing, or nothing when none exists
//   AppendLineBytes(f, out)    - the framing as line bytes
//
// Pure functions on values; any thread may call them. No allocation but in
// AppendLineBytes (the output string).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/byte_string.h"

namespace dcc::stretch {

inline constexpr int kFrameLineBits = 10;  // start bit, 8 data bits, stop bit
inline constexpr int kOneHalfLineBits = 1;
inline constexpr int kMinZeroHalfLineBits = 2;  // 104.17 us: the first multiple of T over 90 us
inline constexpr int kOneLineBits = 2 * kOneHalfLineBits;
inline constexpr int kMinZeroLineBits = 2 * kMinZeroHalfLineBits;
// A bit never spans a frame boundary, so a "0" has at most the whole frame, and a half
// at most the frame less the other half's minimum.
inline constexpr int kMaxZeroLineBits = kFrameLineBits;
inline constexpr int kMaxZeroHalfLineBits = kFrameLineBits - kMinZeroHalfLineBits;

// The frame keeps a "0" inside the decoder limits of NMRA S-9.1 by itself: each half
// 90 to 10000 us, the whole bit at most 12000 us.
inline constexpr double kLineBitUs = 1e6 / 19200.0;
static_assert(kMinZeroHalfLineBits * kLineBitUs >= 90.0);
static_assert((kMinZeroHalfLineBits - 1) * kLineBitUs < 90.0);
static_assert(kMaxZeroHalfLineBits * kLineBitUs <= 10000.0);
static_assert(kMaxZeroLineBits * kLineBitUs <= 12000.0);

inline constexpr int kMaxBits = 64;

// DCC bits in the order they go on the line; at most kMaxBits (the caller keeps to it).
class DccBits {
 public:
  void Push(bool one) {
    if (one) word_ |= std::uint64_t{1} << count_;
    ++count_;
  }
  // The eight bits of `byte`, most significant first.
  void PushByte(std::uint8_t byte) {
    for (int i = 7; i >= 0; --i) Push(((byte >> i) & 1) != 0);
  }
  bool operator[](int i) const { return ((word_ >> i) & 1) != 0; }
  int size() const { return count_; }
  bool full() const { return count_ == kMaxBits; }

 private:
  std::uint64_t word_ = 0;
  int count_ = 0;
};

// A framing: every bit's halves in line bits, and the "1" bits around the bits.
struct Framing {
  int preambleOnes = 0;  // before the first bit; at least the minimum asked for
  int trailingOnes = 0;  // after the last bit, completing its frame (0 to 4)
  int bitCount = 0;
  std::array<std::uint8_t, kMaxBits> spaceLineBits{};
  std::array<std::uint8_t, kMaxBits> markLineBits{};
  int lineBits = 0;  // all line bits, preamble and trailing "1" bits included: whole frames

  int frames() const { return lineBits / kFrameLineBits; }
};

// The framing chosen as the header says, or nothing when the bits cannot be framed.
// `minPreamble` must be at least 0 (the caller checks the range it allows).
std::optional<Framing> FrameBits(const DccBits& bits, int minPreamble);

// Appends the frames of `framing` as line bytes (lineBits / 10 of them).
void AppendLineBytes(const Framing& framing, ByteString& out);

}  // namespace dcc::stretch
