// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_decoder/service_decoder.h"

#include <algorithm>

namespace dcc::sim {
namespace {

using std::chrono::nanoseconds;

constexpr std::uint8_t kDirectMask = 0xF0;
constexpr std::uint8_t kDirect = 0x70;  // 0111CCAA
constexpr std::size_t kServiceBytes = 4;  // three and the error byte

enum class Instruction : std::uint8_t { Reserved = 0, VerifyByte = 1, BitManipulation = 2, WriteByte = 3 };

// The digital decoder reset: address 0, instruction 0, error byte 0 (`bytes` with it).
bool IsReset(const ByteString& bytes) {
  return bytes.size() == 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0;
}

// A CC field of 00 is refused here, so Act gets only the three defined instructions. 0x7C (0111
// 1100) passes as a byte write, while 0x70 does not.
bool IsDirect(const ByteString& bytes) {
  return bytes.size() == kServiceBytes && (static_cast<std::uint8_t>(bytes[0]) & kDirectMask) == kDirect &&
         ((static_cast<std::uint8_t>(bytes[0]) >> 2) & 3) != static_cast<int>(Instruction::Reserved);
}

nanoseconds FromMicros(double us) { return nanoseconds(static_cast<std::int64_t>(us * 1000.0)); }

// Pairs of CV number, counted from 1, and value. The constructor stores each at index number - 1.
constexpr std::pair<int, std::uint8_t> kDefaultCvs[] = {
    {1, 3}, {7, 1}, {8, 13}, {17, 0xC3}, {18, 0xE8}, {29, 0x06},
};

bool ReadOnly(int cv) { return cv == 7 || cv == 8; }

}  // namespace

ServiceDecoder::ServiceDecoder(Behaviour behaviour, ServiceRules rules, Output output)
    : behaviour_(behaviour), rules_(rules), output_(std::move(output)) {
  for (const auto& [cv, value] : kDefaultCvs) cvs_[static_cast<std::size_t>(cv - 1)] = value;
}

ServiceDecoder::~ServiceDecoder() = default;

// An absent decoder drives no edge at all, so the output's starting level is then left to its
// owner.
void ServiceDecoder::Begin(nanoseconds at) {
  if (behaviour_ == Behaviour::Absent) return;
  output_(behaviour_ == Behaviour::StuckDetector ? !IdleLevel() : IdleLevel(), at);
}

void ServiceDecoder::Take(const LineEvent& event) {
  switch (event.What) {
    case LineEvent::Kind::Open:
    case LineEvent::Kind::Baud:
      // The old monitor is finished before baud_ changes, because a monitor keeps the rate it was
      // built with.
      if (monitor_) monitor_->Finish();
      baud_ = event.Value;
      // The cast has to be made here: MonitorSink is a private base, so make_unique could not
      // convert to it.
      monitor_ = std::make_unique<LineMonitor>(static_cast<MonitorSink&>(*this), static_cast<double>(baud_));
      break;
    case LineEvent::Kind::Close:
      if (monitor_) monitor_->Finish();
      monitor_.reset();
      PowerOff();
      break;
    case LineEvent::Kind::Dtr:
      if (monitor_) monitor_->Finish();  // what came before belongs to the power before
      // A repeated DTR high changes nothing; otherwise it would restart the packet count in the
      // middle of a session.
      if (event.Value != 0 && !powered_) PowerOn();
      if (event.Value == 0) PowerOff();
      break;
    case LineEvent::Kind::Rts:
      break;
    case LineEvent::Kind::Tx:
      if (!monitor_) monitor_ = std::make_unique<LineMonitor>(static_cast<MonitorSink&>(*this), static_cast<double>(baud_));
      monitor_->Feed(static_cast<std::uint8_t>(event.Value),
                     std::chrono::duration<double, std::micro>(event.Time).count());
      break;
  }
}

std::optional<std::uint8_t> ServiceDecoder::Cv(int number) const {
  if (number < 1 || number > kCvCount) return std::nullopt;
  return cvs_[static_cast<std::size_t>(number - 1)];
}

// Also sets CV 7 and CV 8, since the read-only rule is applied only to writes arriving as packets.
void ServiceDecoder::SetCv(int number, std::uint8_t value) {
  if (number < 1 || number > kCvCount) return;
  cvs_[static_cast<std::size_t>(number - 1)] = value;
}

// rowActed_ and rowAllowed_ may be stale here. With row_ empty, the first service packet goes
// through EndRow, which clears both.
void ServiceDecoder::PowerOn() {
  powered_ = true;
  validSincePower_ = 0;
  resetsInRow_ = 0;
  row_.clear();
  rowCount_ = 0;
  ++stats_.PowerOns;
}

void ServiceDecoder::PowerOff() {
  powered_ = false;
  resetsInRow_ = 0;
  row_.clear();
  rowCount_ = 0;
}

// Records a reason only for a row that was allowed but fell short. A row refused at its start
// keeps the reason noted then, and one acted on keeps None.
void ServiceDecoder::EndRow(Refusal why) {
  if (!row_.empty() && !rowActed_ && rowAllowed_) stats_.LastRefusal = why;
  row_.clear();
  rowCount_ = 0;
  rowActed_ = false;
  rowAllowed_ = false;
}

void ServiceDecoder::OnFault(const Fault& fault) {
  if (fault.kind == FaultKind::PacketBroken) {
    EndRow(Refusal::RowBroken);
    resetsInRow_ = 0;
  }
}

void ServiceDecoder::OnPacket(const Packet& packet) {
  if (behaviour_ == Behaviour::Absent) return;
  if (!powered_) {
    if (packet.valid && IsDirect(packet.bytes)) stats_.LastRefusal = Refusal::PowerOff;
    return;
  }
  if (!packet.valid) {
    EndRow(Refusal::RowBroken);
    resetsInRow_ = 0;
    return;
  }
  ++stats_.Packets;
  const bool service = IsDirect(packet.bytes);
  // Read before the increment, so the current packet does not count itself: with 20 required, the
  // 21st valid packet is the first that can start an allowed row.
  const bool early = validSincePower_ < rules_.PowerOnPackets;
  ++validSincePower_;
  if (IsReset(packet.bytes)) {
    EndRow(Refusal::RowBroken);
    ++resetsInRow_;
    return;
  }
  if (!service) {
    EndRow(Refusal::RowBroken);
    resetsInRow_ = 0;
    return;
  }
  if (packet.preamble < rules_.LongPreamble) {
    EndRow(Refusal::ShortPreamble);
    // Set again because EndRow stays silent when no allowed row was pending.
    stats_.LastRefusal = Refusal::ShortPreamble;
    resetsInRow_ = 0;
    return;
  }
  if (!row_.empty() && row_ == packet.bytes) {
    ++rowCount_;
  } else {
    EndRow(Refusal::RowBroken);
    row_ = packet.bytes;
    rowCount_ = 1;
    // Judged once, at the row's first packet, and before resetsInRow_ is zeroed below. Changing
    // the packet without new resets therefore gives TooFewResets.
    rowAllowed_ = !early && resetsInRow_ >= rules_.ResetsBefore;
    if (!rowAllowed_) stats_.LastRefusal = early ? Refusal::TooEarly : Refusal::TooFewResets;
  }
  resetsInRow_ = 0;
  // With PacketsToAct at 5, the fifth copy acts and rowActed_ keeps the sixth from acting again.
  if (rowAllowed_ && !rowActed_ && rowCount_ >= rules_.PacketsToAct) {
    rowActed_ = true;
    stats_.LastRefusal = Refusal::None;
    Act(packet.bytes, packet.span.endUs);
  }
}

void ServiceDecoder::Act(const ByteString& bytes, double endUs) {
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  const auto b1 = static_cast<std::uint8_t>(bytes[1]);
  const auto data = static_cast<std::uint8_t>(bytes[2]);
  // The packet carries the CV number less one in ten bits: 0x7C 0x1C gives 28 + 1 = CV 29, and
  // 0x7D 0x00 gives CV 257, which is out of range.
  const int cv = (((b0 & 3) << 8) | b1) + 1;
  if (cv > kCvCount) return;  // a CV it does not have: no answer
  std::uint8_t& value = cvs_[static_cast<std::size_t>(cv - 1)];
  switch (static_cast<Instruction>((b0 >> 2) & 3)) {
    case Instruction::VerifyByte:
      if (value == data) Acknowledge(endUs);
      break;
    case Instruction::WriteByte:
      if (ReadOnly(cv)) break;
      value = data;
      ++stats_.Writes;
      Acknowledge(endUs);
      break;
    case Instruction::BitManipulation: {
      if ((data & 0xE0) != 0xE0) break;  // 111KDBBB
      const bool write = (data & 0x10) != 0;
      const bool bit = (data & 0x08) != 0;
      const int position = data & 7;
      // On CV 29 = 0x06, data 0xED asks whether bit 5 is 1 and gets no answer, 0xE5 asks whether
      // it is 0 and is acknowledged, and 0xFD sets it, giving 0x26.
      const auto mask = static_cast<std::uint8_t>(1u << position);
      if (!write) {
        if (((value & mask) != 0) == bit) Acknowledge(endUs);
        break;
      }
      if (ReadOnly(cv)) break;
      value = static_cast<std::uint8_t>(bit ? (value | mask) : (value & ~mask));
      ++stats_.Writes;
      Acknowledge(endUs);
      break;
    }
    case Instruction::Reserved:
      break;
  }
}

// Sends both edges at once with their model times, so a later power-off does not shorten the
// pulse. The count rises even for behaviours that give no pulse.
void ServiceDecoder::Acknowledge(double endUs) {
  ++stats_.Acknowledged;
  if (behaviour_ == Behaviour::NeverAcknowledges || behaviour_ == Behaviour::StuckDetector) return;
  nanoseconds start = FromMicros(endUs) + rules_.AckDelay;
  nanoseconds length = rules_.AckLength;
  if (behaviour_ == Behaviour::Slow) start += rules_.SlowDelay;
  if (behaviour_ == Behaviour::Motor) length = rules_.MotorPulse;
  // Keeps pulses from overlapping and edges in time order: if a 100 ms motor pulse ends at 100 ms,
  // an answer due at 50 ms starts at 100 ms.
  start = std::max(start, lastFall_);
  output_(!IdleLevel(), start);
  output_(IdleLevel(), start + length);
  lastFall_ = start + length;
}

}  // namespace dcc::sim
