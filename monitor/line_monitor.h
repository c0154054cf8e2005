// SPDX-License-Identifier: GPL-3.0-or-later
// Line monitor: reads the bytes sent on a serial transmit line back into the DCC signal
// they make, the way a decoder on the track would see it.
//
// Principles of operation
//   Framing. Every byte is one frame of 10 line bits at the baud rate: a start bit at the
//   space level, the 8 data bits least significant first (1 = mark, 0 = space), a stop bit
//   at the mark level. Frames follow each other back to back unless the caller gives start
//   times; then the line rests at the mark level between frames, which lengthens the mark
//   run of the stop bit before the pause.
//   Bits. Consecutive line bits of one level form a run; a space run and the mark run
//   after it are the two halves of one DCC bit, judged by the decoder limits of NMRA S-9.1:
//   each half of a "1" lasts 52 to 64 us, each half of a "0" 90 to 10000 us. A pair that
//   fits neither is a bit error. Because a frame starts at space and ends at mark, every
//   pair lies inside one frame.
//   Packets. By NMRA S-9.2: a preamble of at least 10 "1" bits, the packet start bit "0",
//   data bytes of 8 bits (most significant first) each followed by a "0" (another byte
//   follows) or the "1" packet end bit. The last byte is the error-detection byte: the
//   packet checks when all its bytes XOR to zero. The preamble counts the "1" bits between
//   the previous packet's end bit (not counted) and the start bit.
//   Faults. A bit error is reported where it occurs; a packet it interrupts is reported as
//   broken; the decoder then waits for a new preamble. Bits skipped while waiting (from a
//   "0" after fewer than 10 "1" bits to the last bit that is no "1" before the next
//   preamble) are reported once, when the decoder is in step again or the input ends.
//
// Interface summary
//   LineMonitor(sink, baud)        - a monitor for one line, reporting to `sink`
//   Feed(byte) / Feed(bytes)       - frames sent back to back after the previous one
//   Feed(byte, startUs)            - a frame whose start bit begins at `startUs`
//   Finish()                       - the input ends: judge the last bit, flush open state
//   Reset()                        - forget everything, statistics and positions included
//   stats()                        - what has been seen so far
//
// Streaming. Bytes may come one at a time, as a serial line hands them over; items are
// reported as soon as they are decided. The last bit of a frame ends only when the next
// frame starts (a pause would lengthen it), so it is judged on the next Feed or on
// Finish(). Finish() takes the last mark run to end with its frame, as if another frame
// followed at once: the time the line rests after the input is not judged. After
// Finish() the next Feed starts a new stream; positions keep counting.
//
// Ownership and threads. The monitor owns its decoding state and statistics and holds a
// reference to the sink, which must outlive it. It is not shared: one thread at a time
// calls it, and the sink is called on that thread, from inside Feed and Finish; a sink
// must not call back into the monitor.
//
// Failures. Any input is valid: bad timing becomes reported faults, never an exception
// or a read outside the input. Only the constructor throws (std::invalid_argument) for a
// baud rate that is not a positive finite number. An exception thrown by the sink passes
// through Feed or Finish and may leave a packet half decoded: Reset() before going on.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "common/byte_string.h"

namespace dcc {

inline constexpr double kDefaultBaud = 19200.0;
inline constexpr int kLineBitsPerFrame = 10;  // start bit, 8 data bits, stop bit
inline constexpr int kMinPreambleOnes = 10;   // a decoder's minimum, NMRA S-9.2
inline constexpr int kMaxPacketBytes = 6;     // error byte included, NMRA S-9.2.1

// A closed range of half-bit durations in microseconds.
struct HalfBand {
  double minUs;
  double maxUs;
};

// NMRA S-9.1: what a decoder must accept, and the narrower band a command station must send.
struct BitBands {
  HalfBand one;
  HalfBand zero;
};
inline constexpr BitBands kDecoderBands{{52.0, 64.0}, {90.0, 10000.0}};
inline constexpr BitBands kCommandStationBands{{55.0, 61.0}, {95.0, 9900.0}};

// Durations are computed from the baud rate; this absorbs their rounding (one nanosecond,
// far below any timing the line can resolve) so that a limit is met when it is met exactly.
inline constexpr double kBandToleranceUs = 0.001;

bool InBand(double us, const HalfBand& band);

enum class BitValue : std::uint8_t { Zero, One, Error };

// Why a space/mark pair is no DCC bit.
enum class HalfFault : std::uint8_t {
  None,
  SpaceOutOfBand,  // the space half fits neither band
  MarkOutOfBand,   // the mark half fits neither band
  BothOutOfBand,
  HalvesDiffer,    // one half of a "1", the other of a "0"
};

// One DCC bit as the line carried it. Positions count from 0 from the first byte fed
// after construction or Reset().
struct DccBit {
  BitValue value;
  HalfFault fault;          // None unless value is Error
  std::uint8_t lineBit;     // where the space half starts in its frame, 0..9
  std::uint8_t lineBits;    // line bits of the pair within the frame (the pause not counted)
  std::uint64_t index;      // DCC bit position in the stream
  std::uint64_t byteIndex;  // the frame that carries the pair
  double startUs;           // when the space half begins
  double spaceUs;           // space half
  double markUs;            // mark half, a pause after the frame included
};

// Where an item lies: DCC bits and frames (inclusive) and the time from the start of the
// first bit to the end of the last.
struct Span {
  std::uint64_t firstBit;
  std::uint64_t lastBit;
  std::uint64_t firstByte;
  std::uint64_t lastByte;
  double startUs;
  double endUs;
};

// A packet ended by its end bit. `span` runs from the packet start bit to the end bit.
struct Packet {
  std::uint64_t number;  // packets found so far in the stream, from 0
  int preamble;          // "1" bits right before the start bit
  ByteString bytes;      // every byte, the error-detection byte last
  bool errorByteOk;      // all bytes XOR to zero
  bool valid;            // errorByteOk and at least address, instruction and error byte
  double longestZeroHalfUs;  // the longest half of its "0" bits, start bit included
  Span span;
};

// The "1" bits that follow a packet's end bit, reported when they end. Where the next
// packet follows directly they are its preamble.
struct Trailer {
  enum class End : std::uint8_t { ZeroBit, BitError, EndOfInput };
  std::uint64_t packetNumber;
  int ones;
  End end;
  Span span;  // the "1" bits; empty (lastBit < firstBit) when there are none
};

enum class FaultKind : std::uint8_t {
  BitError,      // a pair that is no DCC bit; `bit` holds it
  PacketBroken,  // a packet abandoned before its end bit; `partial` holds its whole bytes
  NoPreamble,    // bits skipped until a preamble; `ones` came before the first refused "0"
};

enum class BreakCause : std::uint8_t { None, BitError, TooLong, EndOfInput };

struct Fault {
  FaultKind kind;
  Span span;
  DccBit bit{};                       // BitError
  BreakCause cause = BreakCause::None;  // PacketBroken
  ByteString partial;                 // PacketBroken
  int ones = 0;                       // NoPreamble
  std::uint64_t skippedBits = 0;      // NoPreamble
};

// Receives what the monitor finds, in line order. Every function has an empty default,
// so a sink overrides only what it needs.
class MonitorSink {
 public:
  virtual ~MonitorSink() = default;
  virtual void OnBit(const DccBit& bit) { (void)bit; }
  virtual void OnPacket(const Packet& packet) { (void)packet; }
  virtual void OnTrailer(const Trailer& trailer) { (void)trailer; }
  virtual void OnFault(const Fault& fault) { (void)fault; }
};

// Shortest and longest seen; `count` is 0 while nothing was seen.
struct SeenRange {
  std::uint64_t count = 0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  void Add(double value);
};

struct MonitorStats {
  std::uint64_t bytes = 0;
  std::uint64_t bits = 0;
  std::uint64_t bitErrors = 0;
  std::uint64_t packets = 0;          // ended by an end bit, valid or not
  std::uint64_t invalidPackets = 0;   // of those, not valid
  std::uint64_t brokenPackets = 0;
  std::uint64_t skippedBits = 0;
  std::uint64_t earlyStarts = 0;      // start times before the previous frame's end
  SeenRange oneHalfUs;                // halves of bits judged "1"
  SeenRange zeroHalfUs;               // halves of bits judged "0"
  SeenRange preamble;                 // preamble lengths of packets
  SeenRange trailingOnes;             // "1" bits after end bits
};

class LineMonitor {
 public:
  // Throws std::invalid_argument when `baud` is not a positive finite number.
  explicit LineMonitor(MonitorSink& sink, double baud = kDefaultBaud);

  double baud() const { return baud_; }
  double lineBitUs() const { return lineBitUs_; }

  // A frame right after the previous one (at time 0 for the first).
  void Feed(std::uint8_t byte);
  void Feed(std::string_view bytes);
  // A frame whose start bit begins at `startUs`. A time before the end of the previous
  // frame (or not a number) places it right after that frame, since frames cannot overlap
  // on a line; such times come from rounded timestamps and are counted in earlyStarts.
  void Feed(std::uint8_t byte, double startUs);

  void Finish();
  void Reset();

  const MonitorStats& stats() const { return stats_; }

 private:
  enum class State : std::uint8_t {
    WaitPreamble,  // counting "1" bits, waiting for a start bit after at least 10
    ByteBits,      // inside a data byte
    AfterByte,     // a "0" (another byte) or the end bit "1"
  };

  void JudgePending(double pauseUs);
  void OnDccBit(const DccBit& bit);
  void Hunt(const DccBit& bit);
  void NoteZero(const DccBit& bit);
  void BreakPacket(const DccBit& bit, BreakCause cause);
  void EndTrailer(Trailer::End end);
  void EndSkipping();
  Span SpanOf(const DccBit& first, const DccBit& last) const;

  MonitorSink& sink_;
  double baud_;
  double lineBitUs_;

  // Stream position.
  std::uint64_t byteIndex_ = 0;
  std::uint64_t bitIndex_ = 0;
  std::uint64_t packetNumber_ = 0;
  double frameEndUs_ = 0.0;
  bool haveFrame_ = false;  // a frame of the current stream has been fed
  bool pending_ = false;    // the last pair of that frame awaits the end of its mark
  DccBit pendingBit_{};

  // Packet decoding.
  State state_ = State::WaitPreamble;
  int ones_ = 0;            // "1" bits in a row while waiting for a preamble
  DccBit firstOne_{};       // the first and last of them
  DccBit lastOne_{};
  bool afterEnd_ = false;   // those ones follow an end bit: they form a trailer
  DccBit endBit_{};
  bool skipping_ = false;   // bits are being skipped until a preamble
  Fault skip_{};            // the skipped stretch so far
  DccBit skipFirst_{};
  DccBit skipLast_{};
  int bitInByte_ = 0;
  std::uint8_t byte_ = 0;
  ByteString bytes_;
  int preamble_ = 0;
  DccBit startBit_{};
  double longestZeroHalfUs_ = 0.0;  // of the packet being decoded

  MonitorStats stats_;
};

}  // namespace dcc
