// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/operations.h"

#include <cmath>
#include <vector>

#include "programming/service_sequence.h"

namespace dcc::programming {

namespace {

// Every packet composed here has a framing (service_packets.h); a miss is a fault here.
ServiceLine Framed(const ByteString& data) {
  std::optional<ServiceLine> line = FrameServicePacket(data);
  return line ? std::move(*line) : ServiceLine{};
}

std::string LongPulseText(std::chrono::nanoseconds length) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
  return "current drawn for " + std::to_string(ms) + " ms: longer than an acknowledgement (a motor?)";
}

}  // namespace

std::optional<std::string> CheckRequest(const ProgRequest& request) {
  switch (request.kind) {
    case OpKind::ReadAddress:
      return std::nullopt;
    case OpKind::WriteAddress: {
      const int most = request.form == AddressForm::Short ? kMaxShortAddress : kMaxLongAddress;
      if (request.value >= 1 && request.value <= most) return std::nullopt;
      return "address " + std::to_string(request.value) + " is outside 1.." + std::to_string(most);
    }
    case OpKind::ReadCv:
      return CheckCv(request.cv);
    case OpKind::VerifyCv:
    case OpKind::WriteCv:
      if (auto bad = CheckCv(request.cv)) return bad;
      return CheckValue(request.value);
    case OpKind::ReadBit:
      if (auto bad = CheckCv(request.cv)) return bad;
      return CheckBit(request.bit);
    case OpKind::VerifyBit:
    case OpKind::WriteBit:
      if (auto bad = CheckCv(request.cv)) return bad;
      if (auto bad = CheckBit(request.bit)) return bad;
      if (request.value == 0 || request.value == 1) return std::nullopt;
      return "bit value " + std::to_string(request.value) + " is neither 0 nor 1";
  }
  return "unknown operation";
}

// The steps of one operation on a powered track. A step that fails keeps its failure in
// failure_ and every later step does nothing.
class Session::Steps {
 public:
  Steps(ProgrammingTrack& track, int& resetsAtEnd)
      : track_(track), resetsAtEnd_(resetsAtEnd), reset_(Framed(ResetData())) {}

  bool failed() const { return failure_.has_value(); }
  OpResult failure() const { return *failure_; }
  // The failure of an operation whose deciding verify went unanswered.
  OpResult Unanswered() const {
    return OpResult::Failed(anyAck_ ? Failure::NoAck : Failure::NoDecoder,
                            std::string(anyAck_ ? kNoAck : kNoDecoder));
  }

  // True for an acknowledgement.
  bool Verify(const ByteString& data) {
    if (failed()) return false;
    const ServiceLine verify = Framed(data);
    if (!Lead()) return false;
    const auto ends = Send(verify, kSentCounts.verifyRepeats);
    if (!ends) return false;
    resetsAtEnd_ = 0;
    if (!SendResets(ResetsCovering(kAckWatch + kFedReserve))) return false;
    return Judge(ends->front() - verify.duration, *ends, true);
  }

  // Writes; the answer is the verify after it.
  void Write(const ByteString& data) {
    if (failed()) return;
    const ServiceLine write = Framed(data);
    if (!Lead()) return;
    const auto ends = Send(write, kSentCounts.writeRepeats);
    if (!ends) return;
    resetsAtEnd_ = 0;
    const int recovery = std::max(kSentCounts.recoveryPackets, ResetsCovering(kAckWatch + kFedReserve));
    if (!SendResets(recovery)) return;
    // Decoders may acknowledge a write: that shows one is there, nothing more.
    Judge(ends->front() - write.duration, *ends, false);
  }

  // The CV read bit by bit and confirmed; nothing when it fails (failure() or Unanswered()).
  std::optional<int> ReadCv(int cv) {
    for (int attempt = 0; attempt < kOperationAttempts && !failed(); ++attempt) {
      int value = 0;
      for (int bit = 0; bit < 8 && !failed(); ++bit) {
        if (Verify(VerifyBitData(cv, bit, true))) value |= 1 << bit;
      }
      if (Verify(VerifyByteData(cv, value))) return value;
    }
    return std::nullopt;
  }

  bool WriteCv(int cv, int value) {
    for (int attempt = 0; attempt < kOperationAttempts && !failed(); ++attempt) {
      Write(WriteByteData(cv, value));
      if (Verify(VerifyByteData(cv, value))) return true;
    }
    return false;
  }

  // The bit's value when one of the two verifies is acknowledged, `first` asked first.
  std::optional<int> ReadBit(int cv, int bit, bool first) {
    for (int attempt = 0; attempt < kOperationAttempts && !failed(); ++attempt) {
      if (Verify(VerifyBitData(cv, bit, first))) return first ? 1 : 0;
      if (Verify(VerifyBitData(cv, bit, !first))) return first ? 0 : 1;
    }
    return std::nullopt;
  }

  bool WriteBit(int cv, int bit, bool value) {
    for (int attempt = 0; attempt < kOperationAttempts && !failed(); ++attempt) {
      Write(WriteBitData(cv, bit, value));
      if (Verify(VerifyBitData(cv, bit, value))) return true;
    }
    return false;
  }

  bool SendResets(int count) {
    if (count <= 0) return true;
    if (!Send(reset_, count)) return false;
    resetsAtEnd_ += count;
    return true;
  }

  void Fail(Failure kind, std::string message) {
    if (!failure_) failure_ = OpResult::Failed(kind, std::move(message));
  }

  // The power-on resets, more to cover kFedReserve, and the detector's level at the end
  // of the power-on ones: the base level.
  std::optional<bool> PowerOnBase() {
    if (!SendResets(kSentCounts.powerOnPackets)) return std::nullopt;
    const Clock::time_point base = lineEnd_;
    if (!SendResets(ResetsCovering(kFedReserve))) return std::nullopt;
    const TrackResult<DetectorTrace> trace = track_.Detector(base, base);
    if (!trace.ok()) {
      Fail(Failure::Track, trace.error());
      return std::nullopt;
    }
    return trace.value().highAtFrom;
  }

 private:
  // At least three resets right before a verify or write.
  bool Lead() { return SendResets(kSentCounts.resetsBefore - resetsAtEnd_); }

  int ResetsCovering(std::chrono::nanoseconds span) const {
    const double count = std::ceil(static_cast<double>(span.count()) / static_cast<double>(reset_.duration.count()));
    return static_cast<int>(count);
  }

  std::optional<std::vector<Clock::time_point>> Send(const ServiceLine& packet, int count) {
    TrackResult<std::vector<Clock::time_point>> ends = track_.Send(packet.line, count);
    if (!ends.ok()) {
      Fail(Failure::Track, ends.error());
      return std::nullopt;
    }
    if (!ends.value().empty()) lineEnd_ = ends.value().back();
    return ends.value();
  }

  // The detector from `from` to kAckWatch past the last of `ends`.
  bool Judge(Clock::time_point from, const std::vector<Clock::time_point>& ends, bool deciding) {
    const TrackResult<DetectorTrace> trace = track_.Detector(from, ends.back() + kAckWatch);
    if (!trace.ok()) {
      Fail(Failure::Track, trace.error());
      return false;
    }
    const AckReading reading = ClassifyAck(trace.value(), ends);
    switch (reading.verdict) {
      case AckVerdict::Ack:
        anyAck_ = true;
        return true;
      case AckVerdict::None:
        return false;
      case AckVerdict::LongPulse:
        if (deciding) Fail(Failure::LongPulse, LongPulseText(reading.longestPulse));
        return false;
      case AckVerdict::Stuck:
        Fail(Failure::DetectorStuck, std::string(kDetectorStuck));
        return false;
    }
    return false;
  }

  ProgrammingTrack& track_;
  int& resetsAtEnd_;
  ServiceLine reset_;
  Clock::time_point lineEnd_{};
  bool anyAck_ = false;
  std::optional<OpResult> failure_;
};

Session::Session(ProgrammingTrack& track) : track_(track) {}

Session::~Session() { PowerDown(); }

OpResult Session::PowerUp() {
  if (powered_) return OpResult::Value(0);
  const TrackResult<Powered> on = track_.PowerOn();
  if (!on.ok()) {
    track_.PowerOff();
    return OpResult::Failed(Failure::Track, on.error());
  }
  powered_ = true;
  resetsAtEnd_ = 0;
  Steps steps(track_, resetsAtEnd_);
  const std::optional<bool> high = steps.PowerOnBase();
  if (steps.failed()) {
    PowerDown();
    return steps.failure();
  }
  if (high.value_or(false)) {
    PowerDown();
    return OpResult::Failed(Failure::DetectorStuck, std::string(kDetectorStuck));
  }
  return OpResult::Value(0);
}

void Session::PowerDown() {
  if (!powered_) return;
  track_.PowerOff();
  powered_ = false;
  resetsAtEnd_ = 0;
}

OpResult Session::HoldPower(bool hold) {
  hold_ = hold;
  if (!hold) {
    PowerDown();
    return OpResult::Value(0);
  }
  OpResult up = PowerUp();
  if (!up.ok()) hold_ = false;
  return up;
}

OpResult Session::KeepFed(std::chrono::milliseconds span) {
  if (!powered_) return OpResult::Value(0);
  const ServiceLine idle = Framed(IdleData());
  const auto count = std::max<std::int64_t>(1, span / idle.duration);
  const TrackResult<std::vector<Clock::time_point>> sent = track_.Send(idle.line, static_cast<int>(count));
  if (!sent.ok()) {
    hold_ = false;
    PowerDown();
    return OpResult::Failed(Failure::Track, sent.error());
  }
  resetsAtEnd_ = 0;
  return OpResult::Value(0);
}

namespace {

OpResult AddressResult(int address, bool isLong) {
  OpResult result = OpResult::Value(address);
  result.longAddress = isLong;
  return result;
}

}  // namespace

OpResult Session::Run(const ProgRequest& request) {
  if (auto bad = CheckRequest(request)) return OpResult::Failed(Failure::Refused, std::move(*bad));
  if (OpResult up = PowerUp(); !up.ok()) return up;
  Steps steps(track_, resetsAtEnd_);
  const auto answered = [&](std::optional<int> value) {
    if (value) return OpResult::Value(*value);
    return steps.failed() ? steps.failure() : steps.Unanswered();
  };
  const auto done = [&](bool yes, int value) {
    if (yes) return OpResult::Value(value);
    return steps.failed() ? steps.failure() : steps.Unanswered();
  };

  OpResult result;
  switch (request.kind) {
    case OpKind::ReadCv:
      result = answered(steps.ReadCv(request.cv));
      break;
    case OpKind::VerifyCv:
      if (steps.Verify(VerifyByteData(request.cv, request.value))) {
        result = OpResult::Value(request.value);
      } else {
        result = answered(steps.ReadCv(request.cv));
      }
      break;
    case OpKind::WriteCv:
      result = done(steps.WriteCv(request.cv, request.value), request.value);
      break;
    case OpKind::ReadBit:
      result = answered(steps.ReadBit(request.cv, request.bit, true));
      break;
    case OpKind::VerifyBit:
      result = answered(steps.ReadBit(request.cv, request.bit, request.value == 1));
      break;
    case OpKind::WriteBit:
      result = done(steps.WriteBit(request.cv, request.bit, request.value == 1), request.value);
      break;
    case OpKind::ReadAddress: {
      const std::optional<int> cv29 = steps.ReadCv(kConfigurationCv);
      if (!cv29) {
        result = answered(cv29);
        break;
      }
      if ((*cv29 >> kLongAddressBit) & 1) {
        const std::optional<int> high = steps.ReadCv(kLongAddressHighCv);
        const std::optional<int> low = high ? steps.ReadCv(kLongAddressLowCv) : std::nullopt;
        if (!high || !low) {
          result = answered(std::nullopt);
        } else if (*high < 0xC0 || *high > 0xE7) {
          result = OpResult::Failed(Failure::Refused, "CV 17 holds " + std::to_string(*high) +
                                                          ", not the first byte of a long address (192..231)");
        } else {
          result = AddressResult((*high - 0xC0) * 256 + *low, true);
        }
      } else {
        const std::optional<int> cv1 = steps.ReadCv(kAddressCv);
        if (!cv1) {
          result = answered(cv1);
        } else if (*cv1 < 1 || *cv1 > kMaxShortAddress) {
          result = OpResult::Failed(Failure::Refused,
                                    "CV 1 holds " + std::to_string(*cv1) + ", not a short address (1..127)");
        } else {
          result = AddressResult(*cv1, false);
        }
      }
      break;
    }
    case OpKind::WriteAddress: {
      const bool isLong = request.form == AddressForm::Long ||
                          (request.form == AddressForm::ByNumber && request.value > kMaxShortAddress);
      bool written = false;
      if (isLong) {
        written = steps.WriteCv(kLongAddressHighCv, 0xC0 | (request.value >> 8)) &&
                  steps.WriteCv(kLongAddressLowCv, request.value & 0xFF);
      } else {
        written = steps.WriteCv(kAddressCv, request.value);
      }
      std::optional<int> cv29 = written ? steps.ReadCv(kConfigurationCv) : std::nullopt;
      if (cv29) {
        const int wanted = isLong ? (*cv29 | (1 << kLongAddressBit)) : (*cv29 & ~(1 << kLongAddressBit));
        if (wanted != *cv29 && !steps.WriteCv(kConfigurationCv, wanted)) cv29.reset();
      }
      result = cv29 ? AddressResult(request.value, isLong) : done(false, 0);
      break;
    }
  }
  if (!hold_ || result.failure == Failure::DetectorStuck || result.failure == Failure::Track) {
    if (hold_ && !result.ok()) hold_ = false;
    PowerDown();
  }
  return result;
}

}  // namespace dcc::programming
