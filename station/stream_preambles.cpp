// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/stream_preambles.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "encoder/line_code.h"

namespace dcc {
namespace {

// The byte that carries only "1" bits, and how many.
constexpr char kPreambleByte = 0x55;
constexpr int kOnesPerPreambleByte = static_cast<int>(DccBitsOf(0x55).size());
static_assert(DccBitsOf(0x55) == "11111");

constexpr std::size_t kBitsPerByte = 8;

}  // namespace

PacketLineShape ShapeOfPacketLine(std::string_view line) {
  std::string bits;
  bits.reserve(line.size() * kOnesPerPreambleByte);
  for (const char c : line) {
    const std::string_view carried = DccBitsOf(static_cast<std::uint8_t>(c));
    if (carried.empty()) return {};  // not a line byte
    bits += carried;
  }

  PacketLineShape shape;
  std::size_t pos = bits.find('0');  // the start bit
  if (pos == std::string::npos) return {};
  shape.preamble = static_cast<int>(pos);
  ++pos;
  for (;;) {  // a data byte and the bit after it: "0" another byte follows, "1" the end bit
    if (bits.size() - pos < kBitsPerByte + 1) return {};
    pos += kBitsPerByte;
    if (bits[pos++] == '1') break;
  }
  if (bits.find('0', pos) != std::string::npos) return {};
  shape.trailingOnes = static_cast<int>(bits.size() - pos);
  shape.packet = true;
  return shape;
}

ByteString JoinPacketLines(std::span<const ByteString> lines, int minPreamble) {
  std::size_t size = 0;
  for (const ByteString& line : lines) size += line.size();
  ByteString stream;
  if (minPreamble <= 0) {
    stream.reserve(size);
    for (const ByteString& line : lines) stream += line;
    return stream;
  }

  stream.reserve(size + lines.size() * 2);  // an encoded line needs one or two bytes more
  int carried = 0;                          // trailing "1" bits of the line before
  for (const ByteString& line : lines) {
    if (line.empty()) continue;
    const PacketLineShape shape = ShapeOfPacketLine(line);
    if (!shape.packet) {
      stream += line;
      carried = 0;
      continue;
    }
    const int missing = minPreamble - (carried + shape.preamble);
    if (missing > 0) {
      const int extra = (missing + kOnesPerPreambleByte - 1) / kOnesPerPreambleByte;
      stream.append(static_cast<std::size_t>(extra), kPreambleByte);
    }
    stream += line;
    carried = shape.trailingOnes;
  }
  return stream;
}

}  // namespace dcc
