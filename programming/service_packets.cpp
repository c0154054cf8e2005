// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/service_packets.h"

#include <cmath>

#include "encoder/encode_stretched.h"

namespace dcc::programming {

namespace {

constexpr std::uint8_t kDirectMode = 0x70;  // 0111 CC AA
constexpr std::uint8_t kVerifyByte = 0x04;  // CC = 01
constexpr std::uint8_t kBitManipulation = 0x08;  // CC = 10
constexpr std::uint8_t kWriteByte = 0x0C;   // CC = 11
constexpr std::uint8_t kBitData = 0xE0;     // 111K DBBB
constexpr std::uint8_t kBitWrite = 0x10;    // K
constexpr std::uint8_t kBitValue = 0x08;    // D

ByteString DirectMode(std::uint8_t instruction, int cv, std::uint8_t data) {
  const int a = cv - 1;  // ten bits: the two high ones in the first byte
  ByteString bytes;
  bytes += static_cast<char>(kDirectMode | instruction | ((a >> 8) & 0x03));
  bytes += static_cast<char>(a & 0xFF);
  bytes += static_cast<char>(data);
  return bytes;
}

std::uint8_t BitData(bool write, int bit, bool value) {
  return static_cast<std::uint8_t>(kBitData | (write ? kBitWrite : 0) | (value ? kBitValue : 0) | (bit & 0x07));
}

}  // namespace

std::optional<std::string> CheckCv(int cv) {
  if (cv >= kMinCv && cv <= kMaxCv) return std::nullopt;
  return "CV " + std::to_string(cv) + " is outside 1..1024";
}

std::optional<std::string> CheckValue(int value) {
  if (value >= 0 && value <= 255) return std::nullopt;
  return "value " + std::to_string(value) + " is outside 0..255";
}

std::optional<std::string> CheckBit(int bit) {
  if (bit >= 0 && bit <= 7) return std::nullopt;
  return "bit " + std::to_string(bit) + " is outside 0..7";
}

ByteString ResetData() { return ByteString(2, '\0'); }

ByteString IdleData() { return ByteString{"\xFF\x00", 2}; }

ByteString VerifyByteData(int cv, int value) {
  return DirectMode(kVerifyByte, cv, static_cast<std::uint8_t>(value));
}

ByteString WriteByteData(int cv, int value) {
  return DirectMode(kWriteByte, cv, static_cast<std::uint8_t>(value));
}

ByteString VerifyBitData(int cv, int bit, bool value) {
  return DirectMode(kBitManipulation, cv, BitData(false, bit, value));
}

ByteString WriteBitData(int cv, int bit, bool value) {
  return DirectMode(kBitManipulation, cv, BitData(true, bit, value));
}

std::chrono::nanoseconds LineTime(std::size_t frames) {
  const double seconds = static_cast<double>(frames) * kLineBitsPerByte / kLineBaud;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

std::optional<ServiceLine> FrameServicePacket(const ByteString& data) {
  StretchedLine framed = EncodeStretched(data, kServicePreamble);
  if (!framed.ok()) return std::nullopt;
  ServiceLine line;
  line.duration = LineTime(framed.line().size());
  line.line = std::move(framed.line());
  return line;
}

}  // namespace dcc::programming
