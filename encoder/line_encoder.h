// SPDX-License-Identifier: GPL-3.0-or-later
// The line encoder: one object that turns a DCC message into line bytes in three stages.
//
//   BuildPacketBits   MessageBytes -> PacketBits, the packet as "0"/"1" characters
//   EncodeBits        PacketBits -> LineBytes; each iteration runs ScanRuns, EmitLeadZeros
//                     and EmitPattern (the run-pattern table)
//   RefineLineBytes   LineBytes -> RefinedBytes, without the lone-zero byte 0xF0
//
// EncodeMessage runs the three and returns a copy of RefinedBytes.
//
// Ownership and state: the object owns its working variables, which carry the names used
// throughout the encoder's design. They are public so that one stage can be set up and
// looked at on its own (the tests do); EncodeMessage sets afresh everything it reads, so
// nothing of one message reaches the next. Positions (BitPos) count from 1.
//
// Threads: an object is used by one thread at a time; separate objects share nothing.
// dcc::EncodeMessage (encode_message.h) uses an object of its own for every call (LineOf).
//
// Failures: EncodeError (encode_message.h). BuildPacketBits refuses fewer than two message
// bytes (TooShort). EmitPattern fails at a leaf that encodes nothing (NoLeaf) or at a
// diagnostic leaf, after writing the leaf's line to the diagnostic stream (Diagnostic).
// A failure leaves LineBytes with the preamble and the line bytes of the packet bits
// before BitPos, and BitPos where the failing iteration stood after EmitLeadZeros.
// Every call ends: each iteration of EncodeBits moves BitPos on or fails, and no stage
// reads or writes outside a string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "common/byte_string.h"

namespace dcc::run_pattern {
struct Leaf;
}

namespace dcc {

class LineEncoder {
 public:
  // Diagnostic lines go to standard output.
  LineEncoder();
  // Diagnostic lines go to `diagnostics`, which must outlive the encoder.
  explicit LineEncoder(std::ostream& diagnostics);

  // Encodes a message of two or three bytes (of four or more, the first three) into the line
  // bytes of its packet, preamble included, and returns a copy of RefinedBytes.
  ByteString EncodeMessage(const ByteString& message);

  // The same line bytes and failures as EncodeMessage, for a caller that wants only them:
  // the packet bits are taken straight from the message bytes, so PacketBits is left
  // empty (the text would need memory of its own), and RefinedBytes is handed over.
  ByteString LineOf(const ByteString& message);

  // MessageBytes -> PacketBits: "0", b1, "0", b2, ["0", b3,] "0", e, "1", where e is the
  // exclusive or of the message bytes, each byte most significant bit first.
  void BuildPacketBits();

  // PacketBits -> LineBytes: the preamble 0x55 0x55, then iterations of ScanRuns,
  // EmitLeadZeros and EmitPattern from BitPos 1 until BitPos reaches the end of the text.
  void EncodeBits();

  // Measures Z0, O1, Z1, ... O6 from BitPos and sets Even1..Even4 and Chain4..Chain1.
  void ScanRuns();

  // Encodes the leading zero run Z0: all of it when Chain1 is set (LeadZerosDone set),
  // otherwise all but its last zero, which EmitPattern sends with the ones after it.
  void EmitLeadZeros();

  // Walks the run-pattern table from node A with the runs of this iteration and applies the
  // leaf it reaches.
  void EmitPattern();

  // LineBytes -> RefinedBytes: group pass with end rows, merge pass, bridge pass,
  // compaction, start-bit rewrite, final merge pass, second compaction. Works on any bytes.
  void RefineLineBytes();

  // The eight bits of `value` as "0"/"1" characters, most significant first.
  static ByteString ByteToBitText(std::uint8_t value);

  // ---- Working variables ----
  ByteString MessageBytes;  // the message being encoded
  ByteString PacketBits;    // the packet bit text, from packet start bit to end bit
  ByteString LineBytes;     // line bytes produced by EncodeBits, rewritten by the refinement
  ByteString RefinedBytes;  // the refined line bytes, the result
  std::int32_t BitPos = 1;  // first character of PacketBits not yet encoded

  // Twelve consecutive runs from BitPos: Z0 zeros, O1 ones, Z1 zeros, ... O6 ones.
  std::int32_t Z0 = 0, O1 = 0, Z1 = 0, O2 = 0, Z2 = 0, O3 = 0;
  std::int32_t Z3 = 0, O4 = 0, Z4 = 0, O5 = 0, Z5 = 0, O6 = 0;
  // Set when Z1 .. Z4 is even and greater than 0.
  bool Even1 = false, Even2 = false, Even3 = false, Even4 = false;
  // Look-ahead over runs of exactly five ones: ChainN is set when ON is 5 and the zero run
  // after it has the parity that the next stage needs (see ScanRuns).
  bool Chain1 = false, Chain2 = false, Chain3 = false, Chain4 = false;
  // Set by EmitLeadZeros when it has encoded all of Z0.
  bool LeadZerosDone = false;

 private:
  // The runs of PacketBits, taken by EncodeBits as it starts when the text has at most 62
  // characters, all "0" or "1" (packet texts have 28 or 37), so that ScanRuns only looks
  // them up. The runs are zeros, ones, zeros, ... from index 0 (run 0 empty when the text
  // starts with "1"): run k starts at index runStarts_[k] and is runLengths_[k] long; after
  // the last run every start is the length of the text and every length 0. runEnds_ has bit
  // i set where a run starts at index i > 0, and bit 0 when run 0 is empty. Valid only while
  // EncodeBits runs: nothing changes PacketBits meanwhile.
  static constexpr std::size_t MaxRuns = 63 + 14;  // 63 runs at most, 13 looked past
  // (Filled by EncodeBits before they are read; left uninitialised so that making an
  // encoder costs nothing.)
  std::array<std::uint8_t, MaxRuns> runStarts_;
  std::array<std::int32_t, MaxRuns> runLengths_;
  std::uint64_t runEnds_;
  std::int32_t runsLength_ = 0;  // the length of the text the runs were taken from
  bool runsValid_ = false;

  // EncodeBits for runs taken: from BitPos 1, into LineBytes; the runs are dropped after.
  void EncodeRuns();
  // The length of the packet bits being encoded: of the runs taken, else of PacketBits.
  std::int32_t PacketLength() const {
    return runsValid_ ? runsLength_ : static_cast<std::int32_t>(PacketBits.size());
  }

  // The lead zeros of this iteration: how many, and the line bytes that carry them (an odd
  // count starts with 0xF0). Sets BitPos and LeadZerosDone.
  std::int32_t TakeLeadZeros();
  // Walks the table and moves BitPos on; returns the leaf whose bytes are to be appended,
  // or fails as EmitPattern does.
  const run_pattern::Leaf& TakePattern();

  std::ostream* diagnostics_;  // not owned
};

// Runs the refinement alone on `lineBytes` and returns the refined bytes.
ByteString RefineLineBytes(const ByteString& lineBytes);

}  // namespace dcc
