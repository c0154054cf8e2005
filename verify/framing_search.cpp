// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/framing_search.h"

#include <cstdint>

namespace dcc {

namespace {

constexpr int kFrameLineBits = 10;
// Longer than any frame holds: the frame rule, not this limit, refuses the long ones.
constexpr int kLongestZeroTried = 2 * kFrameLineBits;
// Five more preamble bits fill one more frame and change nothing else, so a framing
// with them is never shorter, nor first in the search order, than one without them.
constexpr int kPreambleChoices = 5;

int WholeFrames(int lineBits) { return (lineBits + kFrameLineBits - 1) / kFrameLineBits * kFrameLineBits; }

// Whether a DCC bit of `space` then `mark` line bits, from line position `x`, keeps every
// stop bit at mark and every start bit at space.
bool Fits(int x, int space, int mark) {
  for (int y = x; y < x + space; ++y) {
    if (y % kFrameLineBits == kFrameLineBits - 1) return false;
  }
  for (int y = x + space; y < x + space + mark; ++y) {
    if (y % kFrameLineBits == 0) return false;
  }
  return true;
}

class Search {
 public:
  Search(std::string_view bits, int limit) : bits_(bits), limit_(limit) {
    const int n = static_cast<int>(bits.size());
    leastRest_.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int i = n - 1; i >= 0; --i) leastRest_[i] = leastRest_[i + 1] + (bits[i] == '1' ? 2 : 4);
    width_ = limit_ + 1;
    failed_.assign(static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(width_), false);
  }

  std::optional<FoundFraming> Run(int minPreamble) {
    for (int ones = minPreamble; ones < minPreamble + kPreambleChoices; ++ones) {
      int x = 0;
      bool ok = true;
      for (int k = 0; k < ones && ok; ++k, x += 2) ok = Fits(x, 1, 1);
      if (!ok || x > limit_) continue;
      lengths_.clear();
      if (From(0, x)) {
        found_.preambleOnes = ones;
        found_.bitLineBits = lengths_;
        return found_;
      }
    }
    return std::nullopt;
  }

 private:
  // Depth first from bit `i` at line position `x`; remembers the (i, x) it failed from,
  // since what follows depends on nothing else.
  bool From(int i, int x) {
    if (WholeFrames(x + leastRest_[static_cast<std::size_t>(i)]) > limit_) return false;
    const std::size_t key = static_cast<std::size_t>(i) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
    if (failed_[key]) return false;
    if (Try(i, x)) return true;
    failed_[key] = true;
    return false;
  }

  bool Try(int i, int x) {
    if (i == static_cast<int>(bits_.size())) return Finish(x);
    if (bits_[static_cast<std::size_t>(i)] == '1') return Place(i, x, 2);
    for (int length = 4; length <= kLongestZeroTried; ++length) {
      if (Place(i, x, length)) return true;
    }
    return false;
  }

  bool Place(int i, int x, int length) {
    const int space = length / 2;
    if (!Fits(x, space, length - space)) return false;
    lengths_.push_back(length);
    if (From(i + 1, x + length)) return true;
    lengths_.pop_back();
    return false;
  }

  // "1" bits up to the next frame boundary.
  bool Finish(int x) {
    int ones = 0;
    for (; x % kFrameLineBits != 0; x += 2, ++ones) {
      if (!Fits(x, 1, 1)) return false;
    }
    if (x > limit_) return false;
    found_.trailingOnes = ones;
    found_.lineBits = x;
    return true;
  }

  std::string_view bits_;
  int limit_;
  int width_;
  std::vector<int> leastRest_;  // the fewest line bits the bits from i on can take
  std::vector<bool> failed_;
  std::vector<int> lengths_;
  FoundFraming found_;
};

}  // namespace

std::optional<FoundFraming> SearchFraming(std::string_view bits, int minPreamble, int maxLineBits) {
  return Search(bits, maxLineBits).Run(minPreamble);
}

bool AnyFramingExists(std::string_view bits, int minPreamble) {
  // No framing is longer than its preamble and the longest frames its bits could need:
  // a bit never spans a boundary, so each bit takes at most one frame.
  const int longest = 2 * (minPreamble + kPreambleChoices) + kFrameLineBits * (static_cast<int>(bits.size()) + 1);
  return SearchFraming(bits, minPreamble, WholeFrames(longest)).has_value();
}

std::string StretchedPacketBits(std::string_view data) {
  std::string bits;
  std::uint8_t error = 0;
  auto push = [&bits](std::uint8_t byte) {
    bits += '0';
    for (int i = 7; i >= 0; --i) bits += ((byte >> i) & 1) != 0 ? '1' : '0';
  };
  for (const char c : data) {
    push(static_cast<std::uint8_t>(c));
    error ^= static_cast<std::uint8_t>(c);
  }
  push(error);
  return bits + '1';
}

}  // namespace dcc
