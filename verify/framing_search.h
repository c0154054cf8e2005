// SPDX-License-Identifier: GPL-3.0-or-later
// An exhaustive search over the framings of DCC bits on the serial line, written from the
// frame rules alone and independent of the stretched encoder's dynamic program, so that
// each can check the other.
//
// A framing gives every "1" one line bit at space and one at mark and every "0" a length
// of 4 or more line bits (halves of at least two), behind a preamble of "1" bits from a
// frame boundary on, and "1" bits after the last bit until a frame boundary. It is valid
// when every frame's first line bit (start bit) is at space and its last (stop bit) at
// mark. The search tries the preamble lengths from the minimum up, then for each bit in
// turn its lengths from the shortest up, each "0" split with the space half the shorter
// (the split does not decide validity: within a frame any split is, across a boundary
// none is). So the first framing it finds is the first in that order.
//
// Pure functions; any thread may call them. Exponential in the worst case: meant for
// packets of a few bytes and for confirming the few packets without a framing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dcc {

struct FoundFraming {
  int preambleOnes = 0;
  std::vector<int> bitLineBits;  // each bit's length in line bits, in order
  int trailingOnes = 0;
  int lineBits = 0;
};

// The first framing of `bits` ('0' and '1') with at least `minPreamble` preamble bits and
// at most `maxLineBits` line bits in all, or nothing when there is none.
std::optional<FoundFraming> SearchFraming(std::string_view bits, int minPreamble, int maxLineBits);

// Whether any framing exists at all.
bool AnyFramingExists(std::string_view bits, int minPreamble);

// The DCC bits of the packet of `data` (error byte computed): start bit, each byte behind
// a "0", end bit.
std::string StretchedPacketBits(std::string_view data);

}  // namespace dcc
