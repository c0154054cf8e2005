// SPDX-License-Identifier: GPL-3.0-or-later
// Compile-time helpers for the encoder's tables: the tables write byte strings as hex text
// ("56 59 95") and DCC bits as "0" and "1" characters with blanks for reading, so that each
// row reads like the table it was written from. These helpers turn that text into bytes and
// check that bytes carry the bits written beside them; a malformed row stops the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "encoder/line_code.h"

namespace dcc::table_text {

inline constexpr std::size_t MaxBytes = 8;

struct HexBytes {
  std::array<std::uint8_t, MaxBytes> bytes{};
  std::size_t count = 0;

  constexpr std::span<const std::uint8_t> View() const { return {bytes.data(), count}; }
};

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Only reached while a table is evaluated at compile time: a malformed row fails the build.
  throw std::invalid_argument("table byte is not upper-case hex");
}

// "56 59 95" -> {0x56, 0x59, 0x95}. Bytes are two digits separated by single blanks.
constexpr HexBytes ParseHexBytes(std::string_view text) {
  HexBytes result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (pos + 2 > text.size() || result.count == MaxBytes) {
      throw std::invalid_argument("table bytes malformed or too many");
    }
    result.bytes[result.count++] =
        static_cast<std::uint8_t>(HexDigit(text[pos]) * 16 + HexDigit(text[pos + 1]));
    pos += 2;
    if (pos < text.size()) {
      if (text[pos] != ' ') throw std::invalid_argument("table bytes not separated by a blank");
      ++pos;
    }
  }
  return result;
}

// Appends the DCC bits of `bytes` to `out` (capacity `capacity`), leaving out the delete
// mark 0xFF. Returns the new length, or capacity + 1 when a byte is no line byte.
constexpr std::size_t AppendBits(std::span<const std::uint8_t> bytes, char* out, std::size_t length,
                                 std::size_t capacity) {
  for (std::uint8_t byte : bytes) {
    if (byte == 0xFF) continue;
    const std::string_view bits = DccBitsOf(byte);
    if (bits.empty()) return capacity + 1;
    for (char bit : bits) {
      if (length == capacity) return capacity + 1;
      out[length++] = bit;
    }
  }
  return length;
}

// True when `written` (blanks ignored) equals `actual`.
constexpr bool SameBits(std::string_view written, const char* actual, std::size_t length) {
  std::size_t pos = 0;
  for (char c : written) {
    if (c == ' ') continue;
    if (c != '0' && c != '1') return false;
    if (pos == length || actual[pos] != c) return false;
    ++pos;
  }
  return pos == length;
}

inline constexpr std::size_t MaxBits = 64;

// True when the bytes, read by the line code (0xFF left out), carry exactly `written`.
constexpr bool CarriesBits(std::span<const std::uint8_t> bytes, std::string_view written) {
  std::array<char, MaxBits> bits{};
  const std::size_t length = AppendBits(bytes, bits.data(), 0, MaxBits);
  return length <= MaxBits && SameBits(written, bits.data(), length);
}

// The number of bits in `written`, blanks not counted.
constexpr std::size_t BitCount(std::string_view written) {
  std::size_t count = 0;
  for (char c : written) {
    if (c != ' ') ++count;
  }
  return count;
}

}  // namespace dcc::table_text
