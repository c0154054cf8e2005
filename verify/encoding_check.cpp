// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/encoding_check.h"

#include <algorithm>
#include <ostream>
#include <streambuf>
#include <utility>

#include "encoder/encode_message.h"

namespace dcc {

namespace {

// Swallows what is written to it.
class DiscardBuffer : public std::streambuf {
 protected:
  // not_eof turns the end-of-file value into some other value, so a write never looks failed and
  // the stream does not go into an error state.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class DiscardStream : public std::ostream {
 public:
  // The base is constructed before buffer_, so it can only store the address here; nothing may be
  // written until the constructor is done.
  DiscardStream() : std::ostream(&buffer_) {}

 private:
  DiscardBuffer buffer_;
};

constexpr std::size_t kMaxPacketMessageBytes = 3;

// The packet's bytes: the message's first three bytes at most, then their XOR.
ByteString PacketOf(const ByteString& message) {
  // A shorter message is taken whole. An empty one gives a packet of just the error byte 0x00.
  ByteString packet = message.substr(0, kMaxPacketMessageBytes);
  std::uint8_t error = 0;
  for (const char c : packet) error ^= static_cast<std::uint8_t>(c);
  return packet + static_cast<char>(error);
}

}  // namespace

// Gathers what the monitor reports about one line. Judge clears it before feeding the next line,
// so the counts and bits never mix two messages.
class EncodingChecker::BitCollector : public MonitorSink {
 public:
  void Clear() {
    bits.clear();
    packets = 0;
    faults = 0;
    packetBytes.clear();
  }
  void OnBit(const DccBit& bit) override {
    // One character per bit, errors included, so an index into the string is also the bit's
    // position on the line.
    bits += bit.value == BitValue::One ? '1' : bit.value == BitValue::Zero ? '0' : 'E';
  }
  void OnPacket(const Packet& packet) override {
    ++packets;
    // A later packet overwrites an earlier one; Judge trusts these bytes only when exactly one
    // packet was counted.
    packetBytes = packet.bytes;
  }
  void OnFault(const Fault&) override { ++faults; }

  std::string bits;
  int packets = 0;
  int faults = 0;
  ByteString packetBytes;
};

// Nine bits per packet byte plus the end bit. The message 03 3F has the error byte 3C, so it gives
// 0 00000011 0 00111111 0 00111100 1, which is 28 bits.
std::string PacketBitsOf(const ByteString& message) {
  std::string bits;
  for (const char c : PacketOf(message)) {
    bits += '0';  // packet start bit, then a data byte start bit before each further byte
    for (int i = 7; i >= 0; --i) bits += ((static_cast<std::uint8_t>(c) >> i) & 1) != 0 ? '1' : '0';
  }
  return bits + '1';  // packet end bit
}

// The monitor keeps reporting to *collector_, so the collector has to exist first and be destroyed
// last; the order of the members in the class ensures both.
EncodingChecker::EncodingChecker()
    : collector_(std::make_unique<BitCollector>()),
      monitor_(std::make_unique<LineMonitor>(*collector_)),
      discard_(std::make_unique<DiscardStream>()) {}

// Defined here because unique_ptr needs the complete BitCollector to delete it, and the header
// only declares that class.
EncodingChecker::~EncodingChecker() = default;

EncodingCheck EncodingChecker::Check(const ByteString& message) {
  ByteString line;
  try {
    line = EncodeMessage(message, *discard_);
  } catch (const EncodeError& e) {
    // The line stays empty and hasF0 false on this path, and nothing is fed to the monitor; the
    // expected bits are still filled in for a report.
    EncodingCheck result;
    result.expectedBits = PacketBitsOf(message);
    result.failure = e.what();
    result.diagnostic = e.diagnostic();
    switch (e.kind()) {
      case EncodeError::Kind::TooShort:
        result.outcome = EncodingCheck::Outcome::TooShort;
        break;
      case EncodeError::Kind::NoLeaf:
        result.outcome = EncodingCheck::Outcome::NoLeaf;
        break;
      case EncodeError::Kind::Diagnostic:
        result.outcome = EncodingCheck::Outcome::Diagnostic;
        break;
    }
    return result;
  }
  return Judge(message, std::move(line));
}

EncodingCheck EncodingChecker::Judge(const ByteString& message, ByteString line) {
  EncodingCheck result;
  result.expectedBits = PacketBitsOf(message);
  result.line = std::move(line);
  result.hasF0 = result.line.find('\xF0') != ByteString::npos;

  // Both the collector and the monitor carry state from the line before, so both are reset. The
  // results are read only after Finish, once the monitor knows the line has ended.
  collector_->Clear();
  monitor_->Reset();
  monitor_->Feed(result.line);
  monitor_->Finish();
  result.bits = collector_->bits;

  const std::string& bits = result.bits;
  const std::string& packet = result.expectedBits;
  // find_first_not_of gives npos when the bits are all "1" or there are none; min turns that into
  // the number of bits.
  const std::size_t lead = std::min(bits.find_first_not_of('1'), bits.size());
  result.preamble = static_cast<int>(lead);

  // Compare with the exact line nearest to what was read: its preamble as long as the
  // one read, within the encoder's two lengths, then the packet, then "1" bits.
  const std::size_t preamble = std::clamp<std::size_t>(lead, kEncodedPreambleMin, kEncodedPreambleMax);
  // With 8 leading ones the clamp gives 10, and the comparison stops at position 8, where a "1"
  // was due. With 13 it gives 11, and it stops at 11, where the packet's start bit was due.
  std::size_t pos = 0;
  for (; pos < bits.size(); ++pos) {
    const char expected = pos < preamble ? '1' : pos < preamble + packet.size() ? packet[pos - preamble] : '1';
    if (bits[pos] != expected) break;
  }
  // Running out of bits without a mismatch is not enough: a line that ends inside the packet gets
  // that far too, so the length is checked as well.
  const bool whole = pos == bits.size() && bits.size() >= preamble + packet.size();
  // Matching bits must also have been recognised by the monitor as one faultless packet. If only
  // that part fails, firstDifference equals the number of bits read.
  if (whole && collector_->faults == 0 && collector_->packets == 1 &&
      collector_->packetBytes == PacketOf(message)) {
    result.outcome = EncodingCheck::Outcome::Exact;
    result.trailingOnes = static_cast<int>(bits.size() - preamble - packet.size());
  } else {
    result.outcome = EncodingCheck::Outcome::Inexact;
    result.firstDifference = pos;
  }
  return result;
}

}  // namespace dcc
