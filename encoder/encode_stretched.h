// SPDX-License-Identifier: GPL-3.0-or-later
// The stretched encoder: a DCC packet of two to five data bytes (the error byte is
// computed and appended) becomes the line bytes that carry it whole, preamble included,
// on a serial transmit line at 19200 baud 8N1. Beside the line code (EncodeMessage),
// which carries two- and most three-byte messages with the "0" lengths of its alphabet,
// it lets every "0" take the length its frame leaves (see stretched_framing.h for the
// rules and the choice among framings), so that long addresses, 128 speed steps, the
// higher function groups, accessory and CV-on-the-main packets reach the line too.
//
// The line starts and ends on a frame boundary: lines of both encoders join in any
// order. It begins with at least `minPreamble` "1" bits of its own (the "1" bits that
// complete a line's last frame are not counted towards the next one's preamble).
//
// Threads: a pure function of its arguments; no shared state, any thread may call it.
// Failures are results, never exceptions (allocation failure aside): fewer than two or
// more than five bytes, a preamble outside 10..30, and a packet whose bits no framing
// can carry (such as 01 EF EF F7) - it is never sent wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "common/byte_string.h"

namespace dcc {

inline constexpr int kStretchedMinDataBytes = 2;
inline constexpr int kStretchedMaxDataBytes = 5;  // six with the error byte: NMRA S-9.2.1's longest
inline constexpr int kStretchedPreambleDefault = 14;  // what NMRA S-9.2 asks of command stations
inline constexpr int kStretchedPreambleMin = 10;      // what decoders need
inline constexpr int kStretchedPreambleMax = 30;

struct StretchError {
  enum class Kind {
    TooFewBytes,         // fewer than two data bytes
    TooManyBytes,        // more than five
    PreambleOutOfRange,  // outside 10..30
    NoFraming,           // no framing of the packet's bits exists
  };
  Kind kind;
  std::string message;  // for the user, naming the packet where there is one
};

// Either the line bytes or the error.
class StretchedLine {
 public:
  explicit StretchedLine(ByteString line) : result_(std::move(line)) {}
  explicit StretchedLine(StretchError error) : result_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<ByteString>(result_); }
  // Only when ok().
  const ByteString& line() const { return std::get<ByteString>(result_); }
  ByteString& line() { return std::get<ByteString>(result_); }
  // Only when not ok().
  const StretchError& error() const { return std::get<StretchError>(result_); }

 private:
  std::variant<ByteString, StretchError> result_;
};

StretchedLine EncodeStretched(std::span<const std::uint8_t> data, int minPreamble = kStretchedPreambleDefault);
// The same for data held as a byte string.
StretchedLine EncodeStretched(const ByteString& data, int minPreamble = kStretchedPreambleDefault);

}  // namespace dcc
