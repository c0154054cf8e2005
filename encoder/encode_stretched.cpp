// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/encode_stretched.h"

#include <utility>

#include "common/hex_text.h"
#include "encoder/stretched_framing.h"

namespace dcc {

// The longest packet's bits, start bit to end bit, fit the bit store.
static_assert(1 + 9 * (kStretchedMaxDataBytes + 1) <= stretch::kMaxBits);

namespace {

// The packet's bytes as upper-case hex, error byte excluded: how the user wrote them.
std::string HexText(std::span<const std::uint8_t> data) {
  return SpacedHex({reinterpret_cast<const char*>(data.data()), data.size()});
}

StretchedLine Refused(StretchError::Kind kind, std::string message) {
  return StretchedLine(StretchError{kind, std::move(message)});
}

// NMRA S-9.2: the packet start bit, each byte behind a "0", the error byte last, the end bit.
stretch::DccBits PacketBitsOf(std::span<const std::uint8_t> data) {
  stretch::DccBits bits;
  std::uint8_t error = 0;
  for (const std::uint8_t byte : data) {
    bits.Push(false);
    bits.PushByte(byte);
    error ^= byte;
  }
  bits.Push(false);
  bits.PushByte(error);
  bits.Push(true);
  return bits;
}

}  // namespace

StretchedLine EncodeStretched(std::span<const std::uint8_t> data, int minPreamble) {
  const auto count = static_cast<int>(data.size());
  if (count < kStretchedMinDataBytes || count > kStretchedMaxDataBytes) {
    std::string text = "a packet has two to five data bytes, not " + std::to_string(count);
    if (count > 0) text += " (" + HexText(data) + ")";
    return Refused(count < kStretchedMinDataBytes ? StretchError::Kind::TooFewBytes
                                                  : StretchError::Kind::TooManyBytes,
                   std::move(text));
  }
  if (minPreamble < kStretchedPreambleMin || minPreamble > kStretchedPreambleMax) {
    return Refused(StretchError::Kind::PreambleOutOfRange,
                   "the preamble must be 10 to 30 \"1\" bits, not " + std::to_string(minPreamble));
  }
  const std::optional<stretch::Framing> framing = stretch::FrameBits(PacketBitsOf(data), minPreamble);
  if (!framing) {
    return Refused(StretchError::Kind::NoFraming,
                   "packet " + HexText(data) +
                       " cannot be sent: no framing exists that cuts its bits into whole serial frames");
  }
  ByteString line;
  line.reserve(static_cast<std::size_t>(framing->frames()));
  stretch::AppendLineBytes(*framing, line);
  return StretchedLine(std::move(line));
}

StretchedLine EncodeStretched(const ByteString& data, int minPreamble) {
  return EncodeStretched(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
      minPreamble);
}

}  // namespace dcc
