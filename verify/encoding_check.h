// SPDX-License-Identifier: GPL-3.0-or-later
// Encode-and-check: encodes one message with EncodeMessage, reads the line bytes back
// through the line monitor and says how the line carries the packet. The monitor judges
// the line from its framing and timing alone, so this is an independent check of the
// encoder, used by `dccline verify` and by the exhaustive tests.
//
// An encoding is exact when the line decodes without a fault into 10 or 11 "1" bits, then
// exactly the DCC bits of the packet (start bit, message bytes and error byte, each behind
// a "0", end bit), then only "1" bits. Whether the line holds the byte 0xF0 is reported
// beside that: it is a valid line byte, but one the two-byte encodings never need.
//
// Ownership and threads: an EncodingChecker owns its monitor and buffers; one thread at a
// time uses it (give each thread its own). Failures of the encoder are results, not
// exceptions; only allocation failures propagate.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/byte_string.h"
#include "monitor/line_monitor.h"

namespace dcc {

inline constexpr int kEncodedPreambleMin = 10;  // two 0x55 bytes
inline constexpr int kEncodedPreambleMax = 11;  // one more where the start-bit byte is rewritten

struct EncodingCheck {
  enum class Outcome {
    Exact,       // see above
    Inexact,     // encoded, but the line does not carry the packet as it should
    TooShort,    // the encoder refused a message of fewer than two bytes
    NoLeaf,      // the encoder reached a table leaf that encodes nothing
    Diagnostic,  // the encoder reached a diagnostic leaf; `diagnostic` holds its text
  };
  Outcome outcome = Outcome::Inexact;
  ByteString line;            // the line bytes; empty when the encoder failed
  std::string bits;           // the DCC bits the monitor read: '1', '0', 'E' for a bit error
  std::string expectedBits;   // the packet's own bits, start bit to end bit
  int preamble = 0;           // "1" bits before the first other bit
  int trailingOnes = 0;       // "1" bits after the packet's bits (exact encodings)
  bool hasF0 = false;
  std::size_t firstDifference = 0;  // Inexact: first bit position that departs from an exact line
  std::string failure;              // the encoder's message when it failed
  std::string diagnostic;           // Diagnostic: the leaf's text, for example "Fehler1"
};

// The DCC bits of the packet that a message stands for: the first three message bytes at
// most (the encoder's rule) and their XOR as the error byte.
std::string PacketBitsOf(const ByteString& message);

class EncodingChecker {
 public:
  EncodingChecker();
  ~EncodingChecker();
  EncodingChecker(const EncodingChecker&) = delete;
  EncodingChecker& operator=(const EncodingChecker&) = delete;

  // Encodes `message` and judges the line.
  EncodingCheck Check(const ByteString& message);
  // Judges `line` as the encoding of `message`, as Check does after encoding.
  EncodingCheck Judge(const ByteString& message, ByteString line);

 private:
  class BitCollector;
  std::unique_ptr<BitCollector> collector_;
  std::unique_ptr<LineMonitor> monitor_;
  std::unique_ptr<std::ostream> discard_;  // the encoder's diagnostic lines; the error carries them
};

}  // namespace dcc
