// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers: hex text as bytes, and line bytes that carry a given DCC bit text at 19200
// baud, found by a plain search over the frames whose every space/mark pair is a "1" (one
// line bit each) or a "0" (two or more each). Lets tests write packets as bits instead of
// line bytes. The frames are split into bits here from their ten line bits, independently
// of the monitor's own tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dcc::test {

// A frame's ten line bits in the order they are sent, 0 for space and 1 for mark: the
// start bit (space), the eight data bits least significant first, the stop bit (mark).
inline std::array<int, 10> LineBitsOf(std::uint8_t byte) {
  std::array<int, 10> line{};
  line[0] = 0;
  for (int i = 0; i < 8; ++i) line[static_cast<std::size_t>(1 + i)] = (byte >> i) & 1;
  line[9] = 1;
  return line;
}

// The DCC bits a frame carries at 19200 baud (one line bit lasts 52.1 us, inside the "1"
// band; two or more last at least 104.2 us, inside the "0" band), or nothing when a pair
// is no DCC bit there. A frame begins with space and ends with mark, so it splits into
// whole space/mark pairs.
inline std::optional<std::string> FrameBits(std::uint8_t byte) {
  const std::array<int, 10> line = LineBitsOf(byte);
  std::string bits;
  std::size_t i = 0;
  while (i < line.size()) {
    int space = 0;
    int mark = 0;
    for (; i < line.size() && line[i] == 0; ++i) ++space;
    for (; i < line.size() && line[i] == 1; ++i) ++mark;
    if (space == 1 && mark == 1) {
      bits += '1';
    } else if (space >= 2 && mark >= 2) {
      bits += '0';
    } else {
      return std::nullopt;
    }
  }
  return bits;
}

// Empty when `bits` cannot be carried whole (it must end so that a frame can end there).
inline std::string LineForBits(std::string_view bits) {
  std::vector<std::pair<std::uint8_t, std::string>> frames;
  for (int b = 0; b < 256; ++b) {
    if (auto carried = FrameBits(static_cast<std::uint8_t>(b))) frames.emplace_back(b, *carried);
  }
  // next[i]: a frame that carries the bits from i on and leaves a rest that can be
  // carried too; decided from the end so that each position is looked at once.
  std::vector<int> next(bits.size() + 1, -1);
  std::vector<bool> ok(bits.size() + 1, false);
  ok[bits.size()] = true;
  for (std::size_t i = bits.size(); i-- > 0;) {
    for (std::size_t f = 0; f < frames.size(); ++f) {
      const std::string& carried = frames[f].second;
      if (bits.substr(i, carried.size()) == carried && ok[i + carried.size()]) {
        ok[i] = true;
        next[i] = static_cast<int>(f);
        break;
      }
    }
  }
  std::string line;
  if (!ok[0]) return line;
  for (std::size_t i = 0; i < bits.size(); i += frames[next[i]].second.size()) {
    line += static_cast<char>(frames[next[i]].first);
  }
  return line;
}

// "55 55 C6" as bytes.
inline std::string Hex(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return bytes;
}

// The DCC bits of a packet: start bit, each byte most significant bit first behind a "0",
// end bit. `bytes` includes the error byte.
inline std::string PacketBits(std::string_view bytes) {
  std::string bits;
  for (const char c : bytes) {
    bits += '0';
    for (int i = 7; i >= 0; --i) bits += ((static_cast<unsigned char>(c) >> i) & 1) ? '1' : '0';
  }
  return bits + '1';
}

}  // namespace dcc::test
