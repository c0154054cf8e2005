// SPDX-License-Identifier: GPL-3.0-or-later
// Accessory packets: basic (turnout outputs) and extended (signal aspects).
//
// Both carry a 9-bit decoder address: its low six bits in the first byte (10AAAAAA), its
// upper three inverted in bits 6..4 of the second. The two bits after them (DD of the
// basic form, AA in bits 2..1 of the extended form) make it the 11-bit output address.
#include "packets/compose_packet.h"

namespace dcc::packets {
namespace {

// clang-format off
constexpr std::uint8_t kAccessoryBase = 0x80;  // 10AAAAAA
constexpr std::uint8_t kBasicForm     = 0x80;  // 1AAACDDD
constexpr std::uint8_t kBasicOn       = 0x08;  // C
constexpr std::uint8_t kExtendedForm  = 0x01;  // 0AAA0AA1
// clang-format on

char Byte(int value) { return static_cast<char>(static_cast<std::uint8_t>(value)); }

// The two address bytes of a 9-bit decoder address, the second without its own bits.
ByteString DecoderAddressBytes(int decoder) {
  const int upperInverted = (~decoder >> 6) & 0x07;
  return ByteString{Byte(kAccessoryBase | (decoder & 0x3F)), Byte(upperInverted << 4)};
}

}  // namespace

ComposedPacket ComposeBasicAccessory(const BasicAccessoryRequest& request) {
  const int u = request.userAddress;
  if (u < 1 || u > kMaxBasicAccessory) {
    return ComposedPacket::Refused(
        "a turnout user address is 1 to 2040 (2041 to 2044 would reach the broadcast decoder 511), not " +
        std::to_string(u));
  }
  if (request.output != 0 && request.output != 1) {
    return ComposedPacket::Refused("a turnout output is 0 or 1, not " + std::to_string(request.output));
  }
  const int decoder = (u - 1) / 4 + 1;
  const int pair = (u - 1) % 4;
  ByteString bytes = DecoderAddressBytes(decoder);
  bytes[1] = Byte(static_cast<std::uint8_t>(bytes[1]) | kBasicForm | (request.on ? kBasicOn : 0) | (pair << 1) |
                  request.output);
  return ComposedPacket::Bytes(std::move(bytes));
}

ComposedPacket ComposeExtendedAccessory(const ExtendedAccessoryRequest& request) {
  const int u = request.userAddress;
  if (u < 1 || u > kMaxExtendedAccessory) {
    return ComposedPacket::Refused(
        "a signal user address is 1 to 2043 (2044 would reach the broadcast address 2047), not " + std::to_string(u));
  }
  if (request.aspect < 0 || request.aspect > kMaxAspect) {
    return ComposedPacket::Refused("a signal aspect is 0 to 31, not " + std::to_string(request.aspect));
  }
  const int output = u + 3;  // 11 bits: the decoder address, then two low bits
  ByteString bytes = DecoderAddressBytes(output >> 2);
  bytes[1] = Byte(static_cast<std::uint8_t>(bytes[1]) | ((output & 0x03) << 1) | kExtendedForm);
  bytes += Byte(request.aspect);
  return ComposedPacket::Bytes(std::move(bytes));
}

}  // namespace dcc::packets
