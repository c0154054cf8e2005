// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the encoder tests: byte strings written as hex text, and line bytes read back
// into DCC bits by the line-code alphabet.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/byte_string.h"
#include "common/hex_text.h"
#include "encoder/line_code.h"

namespace dcc::test {

// "55 55 C6" -> the three bytes. Blank-separated, two hex digits each.
inline ByteString Bytes(std::string_view hex) {
  ByteString bytes;
  std::size_t pos = 0;
  while (pos < hex.size()) {
    if (hex[pos] == ' ') {
      ++pos;
      continue;
    }
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(pos, 2)), nullptr, 16));
    pos += 2;
  }
  return bytes;
}

// The bytes as upper-case hex separated by blanks, so that failures print readably.
inline std::string Hex(const ByteString& bytes) { return SpacedHex(bytes); }

// "0 1111 0" -> "011110": bit texts are written with blanks for reading.
inline std::string Bits(std::string_view withBlanks) {
  std::string bits;
  for (char c : withBlanks) {
    if (c != ' ') bits += c;
  }
  return bits;
}

// The DCC bits that the line bytes carry; a byte outside the alphabet reads as "[XX]".
inline std::string DccBits(const ByteString& lineBytes) {
  std::string bits;
  for (unsigned char byte : lineBytes) {
    const std::string_view carried = DccBitsOf(static_cast<std::uint8_t>(byte));
    if (carried.empty()) {
      bits += '[';
      bits += Hex(ByteString(1, static_cast<char>(byte)));
      bits += ']';
    } else {
      bits += carried;
    }
  }
  return bits;
}

// The packet bits of a message, written out here independently of the encoder: start bit,
// each byte most significant bit first after a "0", the exclusive-or byte, end bit.
inline std::string PacketBitsOf(const ByteString& message) {
  auto bitsOf = [](unsigned char byte) {
    std::string text;
    for (int bit = 7; bit >= 0; --bit) text += ((byte >> bit) & 1) != 0 ? '1' : '0';
    return text;
  };
  std::string bits;
  unsigned char errorByte = 0;
  for (unsigned char byte : message) {
    errorByte ^= byte;
    bits += '0' + bitsOf(byte);
  }
  return bits + '0' + bitsOf(errorByte) + '1';
}

}  // namespace dcc::test
