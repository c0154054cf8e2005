// SPDX-License-Identifier: GPL-3.0-or-later
// A second, deliberately plain reading of a serial transmit line, written from the line
// monitor's documented rules only (monitor/line_monitor.h), for the monitor's fuzz
// targets to compare against: each frame walked line bit by line bit into level runs,
// each space run and the mark run after it judged by the decoder bands, and the DCC bits
// read into packets by the preamble, byte and end-bit rules.
//
// It keeps what the comparison needs: every bit with its halves, the packets with their
// places, and the counts the monitor's statistics must match. One thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_string.h"
#include "fuzz/fuzz_support.h"
#include "monitor/decoded_line.h"
#include "monitor/line_monitor.h"

namespace dcc::fuzz {

class ReferenceLine {
 public:
  struct Bit {
    char value;  // '1', '0', 'E'
    double spaceUs;
    double markUs;
    std::uint64_t index;
    std::uint64_t byteIndex;
  };
  struct Packet {
    ByteString bytes;
    int preamble;
    std::uint64_t firstBit;  // the start bit
    std::uint64_t lastBit;   // the end bit
  };

  explicit ReferenceLine(double baud) : baud_(baud), lineBitUs_(1e6 / baud) {}

  // `start` empty: right after the previous frame.
  void Feed(std::uint8_t byte, std::optional<double> start) {
    double at = start.value_or(frameEndUs_);
    if (inStream_) {
      if (!(at >= frameEndUs_)) {  // earlier, or not a number
        if (at != frameEndUs_) ++earlyStarts;
        at = frameEndUs_;
      }
      if (pending_) Judge(pendingBit_, at - frameEndUs_);
      pending_ = false;
    } else if (!std::isfinite(at)) {
      at = frameEndUs_;
    }

    // Level of line bit i: start bit space, data bits least significant first, stop bit mark.
    const auto mark = [byte](int i) {
      return i == 9 || (i > 0 && i < 9 && ((byte >> (i - 1)) & 1) != 0);
    };
    int i = 0;
    while (i < 10) {
      int space_bits = 0;
      int mark_bits = 0;
      for (; i < 10 && !mark(i); ++i) ++space_bits;
      for (; i < 10 && mark(i); ++i) ++mark_bits;
      Bit bit{'?', space_bits * lineBitUs_, mark_bits * lineBitUs_, bitIndex_++, byteIndex_};
      if (i < 10) {
        Judge(bit, 0.0);
      } else {
        pendingBit_ = bit;  // the stop bit's mark lasts until the next start bit
        pending_ = true;
      }
    }
    ++bytes;
    ++byteIndex_;
    frameEndUs_ = at + 10 * lineBitUs_;
    inStream_ = true;
  }

  void Finish() {
    if (pending_) Judge(pendingBit_, 0.0);
    pending_ = false;
    if (state_ != State::Hunting) {
      ++brokenPackets;
      state_ = State::Hunting;
    } else if (skipping_) {
      EndSkipping();
    }
    ones_ = 0;
    inStream_ = false;
  }

  void Reset() { *this = ReferenceLine(baud_); }

  // Where the last frame fed ends, and so where Feed without a start places the next.
  double frameEndUs() const { return frameEndUs_; }

  std::vector<Bit> bits;
  std::vector<Packet> packets;
  std::uint64_t bytes = 0;
  std::uint64_t bitErrors = 0;
  std::uint64_t brokenPackets = 0;
  std::uint64_t skippedBits = 0;
  std::uint64_t earlyStarts = 0;

 private:
  enum class State { Hunting, InByte, AfterByte };

  static bool In(double us, double low, double high) {
    return us >= low - kBandToleranceUs && us <= high + kBandToleranceUs;
  }
  static bool One(double us) { return In(us, 52.0, 64.0); }
  static bool Zero(double us) { return In(us, 90.0, 10000.0); }

  void Judge(Bit bit, double pause_us) {
    bit.markUs += pause_us;
    bit.value = One(bit.spaceUs) && One(bit.markUs)     ? '1'
                : Zero(bit.spaceUs) && Zero(bit.markUs) ? '0'
                                                        : 'E';
    if (bit.value == 'E') ++bitErrors;
    bits.push_back(bit);
    Read(bit);
  }

  void Read(const Bit& bit) {
    switch (state_) {
      case State::Hunting:
        Hunt(bit);
        return;
      case State::InByte:
        if (bit.value == 'E') return Break();
        byte_ = static_cast<std::uint8_t>(byte_ << 1 | (bit.value == '1' ? 1 : 0));
        if (++bitsInByte_ == 8) {
          packet_.bytes += static_cast<char>(byte_);
          state_ = State::AfterByte;
        }
        return;
      case State::AfterByte:
        if (bit.value == 'E') return Break();
        if (bit.value == '0') {
          if (packet_.bytes.size() >= static_cast<std::size_t>(kMaxPacketBytes)) {
            Break();
            Hunt(bit);  // the refused separator is hunted over like any "0"
            return;
          }
          state_ = State::InByte;
          bitsInByte_ = 0;
          byte_ = 0;
          return;
        }
        packet_.lastBit = bit.index;
        packets.push_back(packet_);
        state_ = State::Hunting;
        ones_ = 0;  // the end bit is no preamble bit
        return;
    }
  }

  void Hunt(const Bit& bit) {
    if (bit.value == '1') {
      ++ones_;
      return;
    }
    if (bit.value == 'E') {
      if (skipping_) skipLast_ = bit.index;
      ones_ = 0;
      return;
    }
    if (ones_ >= kMinPreambleOnes) {
      if (skipping_) EndSkipping();
      packet_ = Packet{{}, ones_, bit.index, 0};
      state_ = State::InByte;
      bitsInByte_ = 0;
      byte_ = 0;
    } else {
      if (!skipping_) {
        skipping_ = true;
        skipFirst_ = bit.index;
      }
      skipLast_ = bit.index;
    }
    ones_ = 0;
  }

  void Break() {
    ++brokenPackets;
    state_ = State::Hunting;
    ones_ = 0;
  }

  void EndSkipping() {
    skipping_ = false;
    skippedBits += skipLast_ - skipFirst_ + 1;
  }

  double baud_;
  double lineBitUs_;
  std::uint64_t bitIndex_ = 0;
  std::uint64_t byteIndex_ = 0;
  double frameEndUs_ = 0.0;
  bool inStream_ = false;
  bool pending_ = false;
  Bit pendingBit_{};
  State state_ = State::Hunting;
  int ones_ = 0;
  bool skipping_ = false;
  std::uint64_t skipFirst_ = 0;
  std::uint64_t skipLast_ = 0;
  Packet packet_{};
  int bitsInByte_ = 0;
  std::uint8_t byte_ = 0;
};

namespace detail {

// Equal, or both not a number: a pause of infinity minus infinity is a legitimate half.
inline bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

inline char ValueChar(BitValue value) {
  return value == BitValue::One ? '1' : value == BitValue::Zero ? '0' : 'E';
}

}  // namespace detail

inline void CheckAgainstReference(const ReferenceLine& ref, const DecodedLine& seen,
                                  const MonitorStats& stats) {
  using detail::Same;
  FUZZ_CHECK(seen.bits.size() == ref.bits.size(), "bits: " + std::to_string(seen.bits.size()) +
                                                      ", reference " +
                                                      std::to_string(ref.bits.size()));
  for (std::size_t i = 0; i < seen.bits.size(); ++i) {
    const DccBit& b = seen.bits[i];
    const ReferenceLine::Bit& r = ref.bits[i];
    const auto where = [i] { return "bit " + std::to_string(i) + ": "; };  // only on a failure
    FUZZ_CHECK(detail::ValueChar(b.value) == r.value,
               where() + "value " + detail::ValueChar(b.value) + ", reference " + r.value);
    FUZZ_CHECK(Same(b.spaceUs, r.spaceUs) && Same(b.markUs, r.markUs),
               where() + "halves " + std::to_string(b.spaceUs) + "/" + std::to_string(b.markUs) +
                   ", reference " + std::to_string(r.spaceUs) + "/" + std::to_string(r.markUs));
    FUZZ_CHECK(b.index == r.index && b.byteIndex == r.byteIndex, where() + "position");
    FUZZ_CHECK((b.value == BitValue::Error) == (b.fault != HalfFault::None),
               where() + "fault does not match value");
    FUZZ_CHECK(b.lineBits >= 2 && b.lineBit + b.lineBits <= kLineBitsPerFrame,
               where() + "line bits outside the frame");
  }

  FUZZ_CHECK(seen.packets.size() == ref.packets.size(),
             "packets: " + std::to_string(seen.packets.size()) + ", reference " +
                 std::to_string(ref.packets.size()));
  std::uint64_t invalid = 0;
  for (std::size_t i = 0; i < seen.packets.size(); ++i) {
    const Packet& p = seen.packets[i];
    const ReferenceLine::Packet& r = ref.packets[i];
    const auto where = [&p, i] {
      return "packet " + std::to_string(i) + " '" + Shown(p.bytes) + "': ";
    };
    FUZZ_CHECK(p.number == i, where() + "number " + std::to_string(p.number));
    FUZZ_CHECK(p.bytes == r.bytes, where() + "reference '" + Shown(r.bytes) + "'");
    FUZZ_CHECK(p.preamble == r.preamble, where() + "preamble " + std::to_string(p.preamble) +
                                             ", reference " + std::to_string(r.preamble));
    FUZZ_CHECK(p.span.firstBit == r.firstBit && p.span.lastBit == r.lastBit, where() + "bit span");
    FUZZ_CHECK(p.span.firstByte <= p.span.lastByte, where() + "byte span");
    std::uint8_t check = 0;
    for (const char c : p.bytes) check ^= static_cast<std::uint8_t>(c);
    FUZZ_CHECK(p.errorByteOk == (check == 0), where() + "error byte judged wrong");
    FUZZ_CHECK(p.valid == (p.errorByteOk && p.bytes.size() >= 3),
               where() + "validity judged wrong");
    if (!p.valid) ++invalid;
  }

  std::uint64_t bit_errors = 0;
  std::uint64_t broken = 0;
  std::uint64_t skipped = 0;
  for (const Fault& f : seen.faults) {
    switch (f.kind) {
      case FaultKind::BitError:
        ++bit_errors;
        break;
      case FaultKind::PacketBroken:
        ++broken;
        break;
      case FaultKind::NoPreamble:
        skipped += f.skippedBits;
        break;
    }
    FUZZ_CHECK(f.span.firstByte <= f.span.lastByte, "fault byte span");
  }
  FUZZ_CHECK(bit_errors == ref.bitErrors && stats.bitErrors == ref.bitErrors, "bit errors");
  FUZZ_CHECK(broken == ref.brokenPackets && stats.brokenPackets == ref.brokenPackets,
             "broken packets: " + std::to_string(broken) + ", reference " +
                 std::to_string(ref.brokenPackets));
  FUZZ_CHECK(skipped == ref.skippedBits && stats.skippedBits == ref.skippedBits,
             "skipped bits: " + std::to_string(skipped) + ", reference " +
                 std::to_string(ref.skippedBits));
  FUZZ_CHECK(stats.bytes == ref.bytes && stats.bits == ref.bits.size(), "byte or bit count");
  FUZZ_CHECK(stats.packets == ref.packets.size() && stats.invalidPackets == invalid,
             "packet counts");
  FUZZ_CHECK(stats.earlyStarts == ref.earlyStarts,
             "early starts: " + std::to_string(stats.earlyStarts) + ", reference " +
                 std::to_string(ref.earlyStarts));
}

}  // namespace dcc::fuzz
