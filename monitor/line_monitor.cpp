// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/line_monitor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "monitor/frame_runs.h"

// Feed takes the pairs from the table but the frame's end from kLineBitsPerFrame; if the two
// lengths differed, pairs and start times would drift apart.
static_assert(dcc::frame::kLineBits == dcc::kLineBitsPerFrame);

namespace dcc {

namespace {

constexpr double kMicrosPerSecond = 1e6;

// The two bands do not overlap, so a half fits one of them at most. At 19200 baud a line bit lasts
// 52.08 us: halves of one line bit make a "1", halves of two (104.17 us) a "0".
void Classify(DccBit& bit) {
  const bool spaceOne = InBand(bit.spaceUs, kDecoderBands.one);
  const bool spaceZero = InBand(bit.spaceUs, kDecoderBands.zero);
  const bool markOne = InBand(bit.markUs, kDecoderBands.one);
  const bool markZero = InBand(bit.markUs, kDecoderBands.zero);
  bit.fault = HalfFault::None;
  if (spaceOne && markOne) {
    bit.value = BitValue::One;
    return;
  }
  if (spaceZero && markZero) {
    bit.value = BitValue::Zero;
    return;
  }
  bit.value = BitValue::Error;
  const bool spaceBad = !spaceOne && !spaceZero;
  const bool markBad = !markOne && !markZero;
  if (spaceBad && markBad) {
    bit.fault = HalfFault::BothOutOfBand;
  } else if (spaceBad) {
    bit.fault = HalfFault::SpaceOutOfBand;
  } else if (markBad) {
    bit.fault = HalfFault::MarkOutOfBand;
  } else {
    // Both halves are good by themselves but belong to different bits, such as 52.08 us of space
    // before 104.17 us of mark.
    bit.fault = HalfFault::HalvesDiffer;
  }
}

}  // namespace

bool InBand(double us, const HalfBand& band) {
  return us >= band.minUs - kBandToleranceUs && us <= band.maxUs + kBandToleranceUs;
}

void SeenRange::Add(double value) {
  // The range starts as +infinity and -infinity, so the first value becomes both ends.
  ++count;
  if (value < min) min = value;
  if (value > max) max = value;
}

LineMonitor::LineMonitor(MonitorSink& sink, double baud) : sink_(sink), baud_(baud) {
  // NaN is not <= 0, and neither is infinity, so the sign test alone would let both through.
  if (!std::isfinite(baud) || baud <= 0.0) {
    throw std::invalid_argument("baud rate must be a positive number");
  }
  lineBitUs_ = kMicrosPerSecond / baud;
}

void LineMonitor::Feed(std::uint8_t byte) { Feed(byte, frameEndUs_); }

void LineMonitor::Feed(std::string_view bytes) {
  for (const char c : bytes) Feed(static_cast<std::uint8_t>(c), frameEndUs_);
}

void LineMonitor::Feed(std::uint8_t byte, double startUs) {
  double start = startUs;
  if (haveFrame_) {
    if (!(start >= frameEndUs_)) {  // also catches NaN
      if (start != frameEndUs_) ++stats_.earlyStarts;
      start = frameEndUs_;
    }
    // The line rested at mark from the end of the previous frame until this start bit.
    if (pending_) JudgePending(start - frameEndUs_);
  } else if (!std::isfinite(start)) {
    // The first frame of a stream may start at any finite time, even before the end kept from an
    // earlier stream; other values fall back to that end.
    start = frameEndUs_;
  }

  const frame::Pairs& pairs = frame::kPairs[byte];
  for (int k = 0; k < pairs.count; ++k) {
    DccBit bit{};
    bit.lineBit = pairs.firstLineBit[k];
    bit.lineBits = static_cast<std::uint8_t>(pairs.space[k] + pairs.mark[k]);
    bit.index = bitIndex_++;
    bit.byteIndex = byteIndex_;
    bit.startUs = start + pairs.firstLineBit[k] * lineBitUs_;
    bit.spaceUs = pairs.space[k] * lineBitUs_;
    bit.markUs = pairs.mark[k] * lineBitUs_;
    // A pair inside the frame is closed by the next space run and can be judged now. Byte 0xC6 has
    // runs of 2+2 and 3+3 line bits: the first pair is reported here, the second waits.
    if (k + 1 < pairs.count) {
      Classify(bit);
      OnDccBit(bit);
    } else {
      pendingBit_ = bit;  // its mark lasts until the next start bit
      pending_ = true;
    }
  }
  ++stats_.bytes;
  ++byteIndex_;
  frameEndUs_ = start + kLineBitsPerFrame * lineBitUs_;
  haveFrame_ = true;
}

void LineMonitor::JudgePending(double pauseUs) {
  pending_ = false;
  // A pause can spoil a good bit: at 19200 baud, 20 us of rest stretch a mark of 52.08 us to 72.08
  // us, which lies between the bands.
  pendingBit_.markUs += pauseUs;
  Classify(pendingBit_);
  OnDccBit(pendingBit_);
}

void LineMonitor::Finish() {
  // This comes before the state is looked at, because the last bit may itself complete or break a
  // packet.
  if (pending_) JudgePending(0.0);
  if (state_ != State::WaitPreamble) {
    // Inside a packet a frame has been fed, so the bit just judged is the last one.
    BreakPacket(pendingBit_, BreakCause::EndOfInput);
  } else {
    // A trailer ends at the first bit that is no "1", before skipping can begin, so at most one of
    // these two is open.
    if (afterEnd_) EndTrailer(Trailer::End::EndOfInput);
    if (skipping_) EndSkipping();
  }
  ones_ = 0;
  afterEnd_ = false;
  // frameEndUs_ and the counters stay, so a following stream without start times continues where
  // this one ended.
  haveFrame_ = false;
}

// Fields not cleared here, such as startBit_ and endBit_, are written again before they are read.
void LineMonitor::Reset() {
  byteIndex_ = 0;
  bitIndex_ = 0;
  packetNumber_ = 0;
  frameEndUs_ = 0.0;
  haveFrame_ = false;
  pending_ = false;
  state_ = State::WaitPreamble;
  ones_ = 0;
  afterEnd_ = false;
  skipping_ = false;
  bytes_.clear();
  stats_ = MonitorStats{};
}

Span LineMonitor::SpanOf(const DccBit& first, const DccBit& last) const {
  return Span{first.index,   last.index,
              first.byteIndex, last.byteIndex,
              first.startUs, last.startUs + last.spaceUs + last.markUs};
}

void LineMonitor::OnDccBit(const DccBit& bit) {
  ++stats_.bits;
  switch (bit.value) {
    case BitValue::One:
      stats_.oneHalfUs.Add(bit.spaceUs);
      stats_.oneHalfUs.Add(bit.markUs);
      break;
    case BitValue::Zero:
      stats_.zeroHalfUs.Add(bit.spaceUs);
      stats_.zeroHalfUs.Add(bit.markUs);
      break;
    case BitValue::Error:
      ++stats_.bitErrors;
      break;
  }
  // The sink gets the bit before any fault, trailer or packet that it brings about.
  sink_.OnBit(bit);
  if (bit.value == BitValue::Error) {
    Fault fault{};
    fault.kind = FaultKind::BitError;
    fault.span = SpanOf(bit, bit);
    fault.bit = bit;
    sink_.OnFault(fault);
  }

  switch (state_) {
    case State::WaitPreamble:
      Hunt(bit);
      return;
    case State::ByteBits:
      if (bit.value == BitValue::Error) {
        BreakPacket(bit, BreakCause::BitError);
        return;
      }
      if (bit.value == BitValue::Zero) NoteZero(bit);
      // DCC sends the most significant bit first, so earlier bits move up; the serial frame's own
      // order is the reverse.
      byte_ = static_cast<std::uint8_t>((byte_ << 1) | (bit.value == BitValue::One ? 1 : 0));
      if (++bitInByte_ == 8) {
        bytes_.push_back(static_cast<char>(byte_));
        state_ = State::AfterByte;
      }
      return;
    case State::AfterByte:
      if (bit.value == BitValue::Error) {
        BreakPacket(bit, BreakCause::BitError);
        return;
      }
      if (bit.value == BitValue::Zero) {
        NoteZero(bit);
        // With six bytes already held, another "0" would open a seventh, so the packet is given up
        // here.
        if (bytes_.size() >= static_cast<std::size_t>(kMaxPacketBytes)) {
          BreakPacket(bit, BreakCause::TooLong);
          Hunt(bit);  // the refused start bit opens a stretch of skipped bits
          return;
        }
        state_ = State::ByteBits;
        bitInByte_ = 0;
        byte_ = 0;
        return;
      }
      {
        // The packet end bit.
        std::uint8_t check = 0;
        // The error byte is part of the XOR: 0x03, 0x68 and 0x6B give 0.
        for (const char c : bytes_) check ^= static_cast<std::uint8_t>(c);
        Packet packet{};
        packet.number = packetNumber_++;
        packet.preamble = preamble_;
        packet.bytes = bytes_;
        // Two equal bytes also XOR to zero, so this can be true for a packet too short to be
        // valid.
        packet.errorByteOk = check == 0;
        // Address, instruction and error byte at least.
        packet.valid = packet.errorByteOk && bytes_.size() >= 3;
        packet.longestZeroHalfUs = longestZeroHalfUs_;
        packet.span = SpanOf(startBit_, bit);
        ++stats_.packets;
        if (!packet.valid) ++stats_.invalidPackets;
        stats_.preamble.Add(preamble_);
        state_ = State::WaitPreamble;
        // Counting restarts after the end bit, so that bit belongs neither to the trailer nor to
        // the next preamble.
        ones_ = 0;
        afterEnd_ = true;
        endBit_ = bit;
        sink_.OnPacket(packet);
      }
      return;
  }
}

void LineMonitor::Hunt(const DccBit& bit) {
  switch (bit.value) {
    case BitValue::One:
      if (ones_ == 0) firstOne_ = bit;
      lastOne_ = bit;
      ++ones_;
      return;
    case BitValue::Error:
      if (afterEnd_) EndTrailer(Trailer::End::BitError);
      // An error extends a stretch already being skipped but does not open one; it has been
      // reported as a fault of its own.
      if (skipping_) skipLast_ = bit;
      ones_ = 0;
      return;
    case BitValue::Zero:
      // The trailer is closed before ones_ is cleared below; the same "1" bits may then also serve
      // as the next preamble.
      if (afterEnd_) EndTrailer(Trailer::End::ZeroBit);
      if (ones_ >= kMinPreambleOnes) {
        // The stretch ends at skipLast_, so the "1" bits of this preamble are not counted as
        // skipped.
        if (skipping_) EndSkipping();
        preamble_ = ones_;
        startBit_ = bit;
        longestZeroHalfUs_ = 0.0;
        NoteZero(bit);
        state_ = State::ByteBits;
        bitInByte_ = 0;
        byte_ = 0;
        bytes_.clear();
      } else {
        if (!skipping_) {
          skipping_ = true;
          skip_ = Fault{};
          skip_.kind = FaultKind::NoPreamble;
          // Only the run before the first refused "0" is kept; later short runs just fall inside
          // the stretch.
          skip_.ones = ones_;
          skipFirst_ = bit;
        }
        skipLast_ = bit;
      }
      ones_ = 0;
      return;
  }
}

void LineMonitor::NoteZero(const DccBit& bit) {
  longestZeroHalfUs_ = std::max({longestZeroHalfUs_, bit.spaceUs, bit.markUs});
}

void LineMonitor::BreakPacket(const DccBit& bit, BreakCause cause) {
  Fault fault{};
  fault.kind = FaultKind::PacketBroken;
  fault.span = SpanOf(startBit_, bit);
  fault.cause = cause;
  // Only whole bytes are handed over; the bits gathered in byte_ are dropped.
  fault.partial = bytes_;
  ++stats_.brokenPackets;
  state_ = State::WaitPreamble;
  ones_ = 0;
  // "1" bits after a broken packet follow no end bit, so they form no trailer.
  afterEnd_ = false;
  sink_.OnFault(fault);
}

void LineMonitor::EndTrailer(Trailer::End end) {
  Trailer trailer{};
  // The number was advanced when the packet ended, and the trailer closes before another packet
  // can.
  trailer.packetNumber = packetNumber_ - 1;
  trailer.ones = ones_;
  trailer.end = end;
  if (ones_ > 0) {
    trailer.span = SpanOf(firstOne_, lastOne_);
  } else {
    // No "1" bits: an empty span right after the end bit.
    trailer.span = SpanOf(endBit_, endBit_);
    // With the end bit at index 40 the span has firstBit 41 and lastBit 40, which marks it as
    // empty.
    trailer.span.firstBit = endBit_.index + 1;
    trailer.span.startUs = trailer.span.endUs;
  }
  stats_.trailingOnes.Add(ones_);
  afterEnd_ = false;
  sink_.OnTrailer(trailer);
}

void LineMonitor::EndSkipping() {
  skipping_ = false;
  skip_.span = SpanOf(skipFirst_, skipLast_);
  // Both ends count: bits 12 to 20 make 9, errors and short runs of "1" between them included.
  skip_.skippedBits = skipLast_.index - skipFirst_.index + 1;
  stats_.skippedBits += skip_.skippedBits;
  sink_.OnFault(skip_);
}

}  // namespace dcc
