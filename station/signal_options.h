// SPDX-License-Identifier: GPL-3.0-or-later
// The signal options: opt-in departures from the station's standard line, for decoders
// that want a signal nearer to what NMRA S-9.1 and S-9.2 ask of a command station. The
// defaults give the standard line byte for byte.
//
//   Baud           the line rate. The line code makes a "1" half-bit of one line bit and
//                  a "0" half-bit of two to five line bits (the runs of its alphabet), so
//                  the rate sets every half-bit: 19200 baud gives 52.08 us for a "1"
//                  half, just inside the decoder band of S-9.1 (52 to 64 us) but outside
//                  the command-station band (55 to 61 us). A rate whose halves leave the
//                  decoder band is refused, before any port is opened.
//   Preamble       0: the preambles as encoded, 10 or 11 "1" bits (S-9.2 asks command
//                  stations for 14). 14 to 30: every packet gets at least that many
//                  (stream_preambles.h).
//   PowerOnResets  when the signal starts (program start, "Notaus-Reset"): 20 reset
//                  packets, then 10 idle packets, before the first stream.
//   QuickCycle     the refresh in pieces of at most one group of slots, with a poll
//                  before each piece, so that a mailbox reaches the line within about
//                  one piece (refresh_cycle.h). The packets are the same; without
//                  mailboxes their order too.
//   TxReserve      the line time still queued when the port asks for the next stream or
//                  piece: how late the line thread may be before the line rests, and
//                  what a command waits for at least. 5 to 50 ms, below the time of one
//                  piece (56 ms at 19200 baud); 10 by default (the line thread is held up
//                  by nothing else; soaks under load chose it).
//
// Texts for the user are composed here, in one place: the refusals of the command line
// and the refusal of a rate that the port's driver applied in place of the one asked.
// Everything here is a pure function or a constant; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/byte_string.h"

namespace dcc {

inline constexpr std::uint32_t kStandardBaud = 19200;
inline constexpr int kLongPreambleLeast = 14;  // S-9.2: what a command station sends at least
inline constexpr int kLongPreambleMost = 30;
inline constexpr int kPowerOnResetPackets = 20;
inline constexpr int kPowerOnIdlePackets = 10;
inline constexpr std::chrono::milliseconds kDefaultTxReserve{10};
inline constexpr std::chrono::milliseconds kLeastTxReserve{5};
inline constexpr std::chrono::milliseconds kMostTxReserve{50};

struct SignalOptions {
  std::uint32_t Baud = kStandardBaud;
  int Preamble = 0;  // 0: as encoded; else kLongPreambleLeast to kLongPreambleMost
  bool PowerOnResets = false;
  bool QuickCycle = false;
  std::chrono::milliseconds TxReserve = kDefaultTxReserve;  // kLeastTxReserve to kMostTxReserve
};

// The half-bits the line code makes at `baud`, in microseconds.
struct HalfBitTimes {
  double oneUs;           // a "1" half: one line bit
  double zeroShortestUs;  // the shortest "0" half: two line bits
  double zeroLongestUs;   // the longest "0" half: five line bits
};
HalfBitTimes HalfBitTimesAt(std::uint32_t baud);

// The rates, in whole baud, whose halves all lie in the decoder band: 15625 to 19230.
struct RateRange {
  std::uint32_t lowest;
  std::uint32_t highest;
};
RateRange FittingRates();

// Empty when every half-bit at `baud` lies in the decoder band; else the reason, e.g.
// "9600 baud makes a \"1\" half-bit of 104.17 µs, outside the decoder band 52–64 µs;
// the line code needs 15625 to 19230 baud". The band's limits count as inside.
std::string RateRefusal(std::uint32_t baud);

// Empty for a preamble the option takes, kLongPreambleLeast to kLongPreambleMost; else
// what it takes ("the preamble takes 14 to 30 \"1\" bits").
std::string PreambleRefusal(int preamble);

// Empty for a transmit reserve the option takes, kLeastTxReserve to kMostTxReserve
// milliseconds; else what it takes ("the transmit reserve takes 5 to 50 ms").
std::string TxReserveRefusal(long long milliseconds);

// A rate the port's driver applied whose half-bits leave the decoder band.
class LineRateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The message for a line setting that the port refused while `baud`, a rate other than
// the standard one, was being set: the component's own message, then that the port
// does not take the rate.
std::string RateRefusedByDriver(std::uint32_t baud, const std::string& portMessage);

// Throws LineRateError when the halves at `applied` (the rate the port's driver reports,
// 0: none, nothing to check) leave the decoder band, saying that the port runs at
// `applied` where `asked` was set.
void CheckAppliedRate(std::uint32_t asked, std::uint32_t applied);

// What goes on the line before the first stream when the signal starts with
// PowerOnResets: kPowerOnResetPackets times ResetPacketLine, then kPowerOnIdlePackets
// times IdlePacketLine, joined with preambles of at least `minPreamble` (0: as they are).
ByteString PowerOnLines(int minPreamble);

}  // namespace dcc
