// SPDX-License-Identifier: GPL-3.0-or-later
// Service-mode packets for the programming track, direct mode (NMRA S-9.2.3): the data
// bytes of each packet and their line bytes.
//
//   reset            00000000 00000000                       (error byte 00)
//   idle             11111111 00000000
//   verify byte      0111 01AA AAAAAAAA DDDDDDDD             A = CV - 1, D the value
//   write byte       0111 11AA AAAAAAAA DDDDDDDD
//   bit manipulation 0111 10AA AAAAAAAA 111K DBBB            K 0 verify, 1 write;
//                                                            D the bit's value, BBB its position
// The error byte (the XOR of the others) is appended by the encoder, as on the main.
//
// Interface summary
//   ResetData, IdleData, VerifyByteData, WriteByteData, VerifyBitData, WriteBitData
//                        - the data bytes, error byte excluded; CV 1..1024, value 0..255,
//                          bit 0..7 (the caller keeps to the ranges: CheckCv etc. say why not)
//   FrameServicePacket   - the line bytes of one packet: the stretched encoder with a
//                          preamble of kServicePreamble "1" bits
//   ServiceLine          - a packet's line bytes and their line time at 19200 baud
//
// Pure functions; any thread. Failures are results: a range check names the value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_string.h"

namespace dcc::programming {

inline constexpr int kMinCv = 1;
inline constexpr int kMaxCv = 1024;
inline constexpr int kServicePreamble = 20;  // NMRA S-9.2.3: at least 20 "1" bits
inline constexpr double kLineBaud = 19200.0;
inline constexpr int kLineBitsPerByte = 10;  // start bit, 8 data bits, stop bit

// Why a CV, value or bit is refused ("CV 0 is outside 1..1024"), or nothing.
std::optional<std::string> CheckCv(int cv);
std::optional<std::string> CheckValue(int value);
std::optional<std::string> CheckBit(int bit);

ByteString ResetData();
ByteString IdleData();
ByteString VerifyByteData(int cv, int value);
ByteString WriteByteData(int cv, int value);
ByteString VerifyBitData(int cv, int bit, bool value);
ByteString WriteBitData(int cv, int bit, bool value);

// One packet as it goes on the line.
struct ServiceLine {
  ByteString line;                     // whole serial frames, preamble included
  std::chrono::nanoseconds duration{};  // line.size() frames at kLineBaud
};

// The line duration of `frames` serial frames at kLineBaud.
std::chrono::nanoseconds LineTime(std::size_t frames);

// The line bytes of the packet `data` (error byte excluded). Every packet the functions
// above compose can be framed; a packet that cannot be gives nothing.
std::optional<ServiceLine> FrameServicePacket(const ByteString& data);

}  // namespace dcc::programming
