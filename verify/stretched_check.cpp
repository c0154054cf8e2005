// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/stretched_check.h"

#include <cmath>
#include <utility>
#include <vector>

#include "common/hex_text.h"
#include "encoder/encode_stretched.h"
#include "verify/framing_search.h"

namespace dcc {

namespace {

// Fewer than this many "1" bits complete a frame; five fill one of their own.
constexpr int kMaxTrailingOnes = 4;

}  // namespace

// Keeps the whole DccBit rather than just its value, because Judge also measures the two halves of
// each bit.
class StretchedChecker::Recorder : public MonitorSink {
 public:
  // packet is not reset, so it may still hold one from an earlier line; it means something only
  // when packets is above zero.
  void Clear() {
    bits.clear();
    packets = 0;
    faults = 0;
  }
  void OnBit(const DccBit& bit) override { bits.push_back(bit); }
  void OnPacket(const Packet& p) override {
    ++packets;
    packet = p;
  }
  void OnFault(const Fault&) override { ++faults; }

  std::vector<DccBit> bits;
  int packets = 0;
  int faults = 0;
  Packet packet{};
};

// The recorder comes first because the monitor holds a reference to it.
StretchedChecker::StretchedChecker()
    : recorder_(std::make_unique<Recorder>()), monitor_(std::make_unique<LineMonitor>(*recorder_)) {}

StretchedChecker::~StretchedChecker() = default;

StretchedCheck StretchedChecker::Check(std::span<const std::uint8_t> data, int minPreamble) {
  StretchedLine encoded = EncodeStretched(data, minPreamble);
  if (!encoded.ok()) {
    StretchedCheck result;
    result.outcome = StretchedCheck::Outcome::Refused;
    result.fault = encoded.error().message;
    // Only this kind of failure starts the exhaustive search, which can be very slow. Any other
    // refusal concerns the input itself and stays Refused.
    if (encoded.error().kind == StretchError::Kind::NoFraming) {
      const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
      result.outcome = AnyFramingExists(StretchedPacketBits(bytes), minPreamble)
                           ? StretchedCheck::Outcome::FramingMissed
                           : StretchedCheck::Outcome::NoFraming;
    }
    return result;
  }
  return Judge(data, minPreamble, std::move(encoded.line()));
}

// Checks from the coarse to the fine and returns at the first departure. The order matters: the
// packet's fields are read only once exactly one packet is known to have arrived.
StretchedCheck StretchedChecker::Judge(std::span<const std::uint8_t> data, int minPreamble, ByteString line) {
  StretchedCheck result;
  result.line = std::move(line);
  recorder_->Clear();
  monitor_->Reset();
  monitor_->Feed(result.line);
  monitor_->Finish();

  // The expected packet is the data followed by the XOR of its bytes; data of 03 3F gives 03 3F
  // 3C.
  ByteString packet(data.begin(), data.end());
  std::uint8_t error = 0;
  for (const std::uint8_t b : data) error ^= b;
  packet += static_cast<char>(error);

  // Returns a copy of result as filled in so far, so a late failure still carries the preamble and
  // trailing counts, while an early one leaves them at zero.
  auto inexact = [&result](std::string why) {
    result.outcome = StretchedCheck::Outcome::Inexact;
    result.fault = std::move(why);
    return result;
  };
  const Recorder& r = *recorder_;
  if (r.faults > 0) return inexact("the monitor reports a fault");
  if (r.packets != 1) return inexact("the monitor reads " + std::to_string(r.packets) + " packets");
  if (r.packet.bytes != packet) return inexact("the monitor reads the packet " + SpacedHex(r.packet.bytes));
  // These values come from the monitor's packet, while the trailing count comes from bit
  // positions: with 42 bits read and the end bit at index 39, 42 - 39 - 1 leaves 2.
  result.preamble = r.packet.preamble;
  result.longestZeroHalfUs = r.packet.longestZeroHalfUs;
  // With no fault and one packet of these bytes, the bits before its start bit are its
  // preamble and those after its end bit "1" bits.
  result.trailingOnes = static_cast<int>(r.bits.size() - r.packet.span.lastBit - 1);
  // Bit positions count from 0, so the start bit's index equals the preamble length only when the
  // preamble begins with the line's first bit.
  if (r.packet.span.firstBit != static_cast<std::uint64_t>(result.preamble)) {
    return inexact("bits before the preamble");
  }
  if (result.preamble < minPreamble) return inexact("a preamble of " + std::to_string(result.preamble));
  if (result.trailingOnes > kMaxTrailingOnes) {
    return inexact(std::to_string(result.trailingOnes) + " \"1\" bits after the end bit");
  }

  const double lineBitUs = monitor_->lineBitUs();
  // Measured times are rounded to the nearest whole line bit: if a line bit were 50 us, a half of
  // 104 us would count as 2.
  auto lineBits = [lineBitUs](double us) { return static_cast<int>(std::lround(us / lineBitUs)); };
  // Goes over all the bits of the line, so the preamble and the trailing "1" bits are held to the
  // same one-line-bit halves as the packet.
  for (const DccBit& bit : r.bits) {
    const int space = lineBits(bit.spaceUs);
    const int mark = lineBits(bit.markUs);
    // A value other than One is judged as a "0". The count of line bits sets only a lower limit;
    // the decoder band, tested on the unrounded times, also limits how far a half may be
    // stretched.
    const bool ok = bit.value == BitValue::One
                        ? space == 1 && mark == 1
                        : space >= 2 && mark >= 2 && InBand(bit.spaceUs, kDecoderBands.zero) &&
                              InBand(bit.markUs, kDecoderBands.zero);
    if (!ok) {
      return inexact("bit " + std::to_string(bit.index) + " has halves of " + std::to_string(space) + " and " +
                     std::to_string(mark) + " line bits");
    }
  }
  result.outcome = StretchedCheck::Outcome::Exact;
  return result;
}

}  // namespace dcc
