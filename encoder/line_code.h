// SPDX-License-Identifier: GPL-3.0-or-later
// The line code: the fifteen byte values whose serial frames (19200 baud 8N1) carry a
// whole number of DCC bits, and the bits each one carries.
//
// A frame is ten line bits: the start bit at the space level, the eight data bits least
// significant first (1 = mark, 0 = space), the stop bit at the mark level. Its levels split
// into alternating space and mark runs; each space run with the mark run after it is one
// DCC bit: two runs of one line bit each are a "1", two runs of two or more line bits each
// are a "0". Only bytes whose every pair is one of these two kinds are line bytes, and
// frames sent back to back join seamlessly (stop bit at mark, next start bit at space).
//
// Pure compile-time data; any thread may use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dcc {

struct LineCodeByte {
  std::uint8_t byte;
  std::string_view levels;  // ten line levels, start bit to stop bit: 0 space, 1 mark
  std::string_view bits;    // the DCC bits the frame carries, in order of transmission
};

// clang-format off
inline constexpr auto LineCodeAlphabet = std::to_array<LineCodeByte>({
  //  Byte  Levels        DCC bits   Runs (space, mark, ...)
    {0x55, "0101010101", "11111"},  // 1 1 1 1 1 1 1 1 1 1
    {0x56, "0011010101", "0111"},   // 2 2 1 1 1 1 1 1
    {0x59, "0100110101", "1011"},   // 1 1 2 2 1 1 1 1
    {0x5C, "0001110101", "011"},    // 3 3 1 1 1 1
    {0x65, "0101001101", "1101"},   // 1 1 1 1 2 2 1 1
    {0x66, "0011001101", "001"},    // 2 2 2 2 1 1
    {0x71, "0100011101", "101"},    // 1 1 3 3 1 1
    {0x78, "0000111101", "01"},     // 4 4 1 1
    {0x95, "0101010011", "1110"},   // 1 1 1 1 1 1 2 2
    {0x96, "0011010011", "010"},    // 2 2 1 1 2 2
    {0x99, "0100110011", "100"},    // 1 1 2 2 2 2
    {0xC5, "0101000111", "110"},    // 1 1 1 1 3 3
    {0xC6, "0011000111", "00"},     // 2 2 3 3
    {0xE1, "0100001111", "10"},     // 1 1 4 4
    {0xF0, "0000011111", "0"},      // 5 5
});
// clang-format on

// The DCC bits that `byte` carries, or an empty view when `byte` is not a line byte.
constexpr std::string_view DccBitsOf(std::uint8_t byte) {
  for (const LineCodeByte& entry : LineCodeAlphabet) {
    if (entry.byte == byte) {
      return entry.bits;
    }
  }
  return {};
}

namespace line_code_detail {

// The ten levels of the frame of `byte`, as the alphabet writes them.
constexpr std::array<char, 10> FrameLevels(std::uint8_t byte) {
  std::array<char, 10> levels{};
  levels[0] = '0';  // start bit
  for (int bit = 0; bit < 8; ++bit) {
    levels[1 + bit] = ((byte >> bit) & 1) != 0 ? '1' : '0';
  }
  levels[9] = '1';  // stop bit
  return levels;
}

// Reads the DCC bits off the frame of `byte` by the pair rule; false when a pair is of
// neither kind.
constexpr bool FrameCarries(std::uint8_t byte, std::string_view bits) {
  const std::array<char, 10> levels = FrameLevels(byte);
  std::size_t pos = 0;
  std::size_t bit = 0;
  while (pos < levels.size()) {
    std::size_t space = 0;
    while (pos < levels.size() && levels[pos] == '0') {
      ++space;
      ++pos;
    }
    std::size_t mark = 0;
    while (pos < levels.size() && levels[pos] == '1') {
      ++mark;
      ++pos;
    }
    char dcc = 0;
    if (space == 1 && mark == 1) {
      dcc = '1';
    } else if (space >= 2 && mark >= 2) {
      dcc = '0';
    } else {
      return false;
    }
    if (bit >= bits.size() || bits[bit] != dcc) {
      return false;
    }
    ++bit;
  }
  return bit == bits.size();
}

constexpr bool AlphabetIsConsistent() {
  for (std::size_t i = 0; i < LineCodeAlphabet.size(); ++i) {
    const LineCodeByte& entry = LineCodeAlphabet[i];
    if (i > 0 && LineCodeAlphabet[i - 1].byte >= entry.byte) {
      return false;  // ascending, each value once
    }
    const std::array<char, 10> levels = FrameLevels(entry.byte);
    if (std::string_view(levels.data(), levels.size()) != entry.levels) {
      return false;
    }
    if (!FrameCarries(entry.byte, entry.bits)) {
      return false;
    }
  }
  return true;
}

}  // namespace line_code_detail

static_assert(LineCodeAlphabet.size() == 15);
static_assert(line_code_detail::AlphabetIsConsistent(),
              "every row's levels and DCC bits must follow from its byte value");
static_assert(DccBitsOf(0xFF).empty(), "0xFF, the refinement's delete mark, is no line byte");

}  // namespace dcc
