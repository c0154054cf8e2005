// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/programming/fake_track.h"

#include <algorithm>
#include <thread>

#include "programming/service_packets.h"

namespace dcc::programming::test {

namespace {

// Bytes given to Send pass through the line monitor, which hands packets to the Decoder; its
// answers are stored as pulses, and Detector later turns those into edges for the span asked
// about. Pulse times and packet ends both count from cycleStart_, which PowerOn moves forward, so
// PowerOn has to come before the other calls. Calls out of order are noted in faults_ and still
// carried out, which lets a test run to its end and then look at the list.
constexpr int kPowerUpPackets = 20;
const Clock::time_point kLineOrigin = Clock::time_point(std::chrono::hours(1));

Clock::time_point At(Clock::time_point start, double us) {
  return start + std::chrono::nanoseconds(static_cast<std::int64_t>(us * 1000.0));
}

}  // namespace

// The CV number is the index, so slot 0 stays unused. CV 29 = 6 has bit 5 (0x20) clear, which
// makes the short address in CV 1 the active one.
std::array<int, 1025> DefaultCvs() {
  std::array<int, 1025> cvs{};
  cvs[1] = 3;
  cvs[7] = 42;
  cvs[8] = 13;
  cvs[17] = 0xC0;
  cvs[18] = 3;
  cvs[29] = 6;
  return cvs;
}

FakeTrack::FakeTrack(DecoderScript script)
    : script_(std::move(script)), cvs_(DefaultCvs()), cycleStart_(kLineOrigin), firstPowerOn_(kLineOrigin),
      lineEnd_(kLineOrigin) {}

FakeTrack::~FakeTrack() = default;

TrackResult<Powered> FakeTrack::PowerOn() {
  if (!script_.powerOnError.empty()) return TrackResult<Powered>::Failed(script_.powerOnError);
  if (powered_) faults_.push_back("PowerOn while powered");
  ++powerCycle_;
  powered_ = true;
  cycleStart_ = lineEnd_ + std::chrono::milliseconds(100);  // the track rests between cycles
  if (powerCycle_ == 1) firstPowerOn_ = cycleStart_;
  lineEnd_ = cycleStart_;
  framesThisCycle_ = 0;
  // Packet times from the monitor are added to cycleStart_, so the monitor must start over with
  // each cycle, just as framesThisCycle_ does.
  monitor_.Reset();
  sink_.PowerOn();
  pulses_.clear();
  return Powered{};
}

void FakeTrack::PowerOff() { powered_ = false; }

TrackResult<std::vector<Clock::time_point>> FakeTrack::Send(const ByteString& line, int count) {
  // Only calls that get past this check are counted: with failSendAfter = 4 four calls succeed and
  // the fifth fails, feeding nothing.
  if (script_.failSendAfter >= 0 && sends_ >= script_.failSendAfter) {
    return TrackResult<std::vector<Clock::time_point>>::Failed("write failed");
  }
  ++sends_;
  if (!powered_) faults_.push_back("Send while the track is off");
  if (count < 1 || line.empty()) faults_.push_back("Send of nothing");
  std::vector<Clock::time_point> ends;
  if (script_.paced) std::this_thread::sleep_for(LineTime(line.size() * static_cast<std::size_t>(count)));
  for (int copy = 0; copy < count; ++copy) {
    monitor_.Feed(line);
    framesThisCycle_ += line.size();
    // Worked out from the cycle's total bytes instead of adding up copies, so rounding cannot
    // accumulate. At 10 bits a byte and 19200 baud, 192 bytes end 100 ms after cycleStart_.
    lineEnd_ = cycleStart_ + LineTime(framesThisCycle_);
    ends.push_back(lineEnd_);
  }
  return ends;
}

TrackResult<DetectorTrace> FakeTrack::Detector(Clock::time_point from, Clock::time_point until) {
  if (!powered_) faults_.push_back("Detector while the track is off");
  if (from > until) faults_.push_back("Detector from after until");
  if (from < cycleStart_) faults_.push_back("Detector from before power on");
  if (until > lineEnd_ - kFedReserve) faults_.push_back("Detector until less than the reserve before the line's end");
  DetectorTrace trace;
  trace.from = from;
  trace.until = until;
  if (script_.detectorStuck) {
    trace.highAtFrom = true;
    return trace;
  }
  std::vector<Pulse> pulses = pulses_;
  std::sort(pulses.begin(), pulses.end(), [](const Pulse& a, const Pulse& b) { return a.begin < b.begin; });
  std::vector<Pulse> merged;
  for (const Pulse& pulse : pulses) {
    // Overlapping or touching pulses become one, as a detector shows a single level: 10 to 16 ms
    // and 14 to 20 ms give 10 to 20 ms. The sort by begin makes comparing with the last merged
    // pulse enough.
    if (!merged.empty() && pulse.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, pulse.end);
    } else {
      merged.push_back(pulse);
    }
  }
  for (const Pulse& pulse : merged) {
    // A pulse already high at the start sets the level and gets no rising edge; one still high at
    // the end gets no falling edge.
    if (pulse.begin <= from && pulse.end > from) trace.highAtFrom = true;
    if (pulse.begin > from && pulse.begin < until) trace.edges.push_back({pulse.begin, true});
    if (pulse.end > from && pulse.end < until) trace.edges.push_back({pulse.end, false});
  }
  return trace;
}

void FakeTrack::Decoder::PowerOn() {
  sincePowerOn_ = 0;
  serviceMode_ = false;
  last_.clear();
  repeats_ = 0;
}

void FakeTrack::Decoder::OnPacket(const Packet& packet) {
  packets.push_back({packet.bytes, packet.preamble, packet.valid, track_.powerCycle_});
  if (!packet.valid) {
    last_.clear();
    return;
  }
  const ByteString& bytes = packet.bytes;
  const bool reset = bytes == ByteString(3, '\0');
  const bool direct = bytes.size() == 4 && (static_cast<std::uint8_t>(bytes[0]) & 0xF0) == 0x70;
  // Holds the number of valid packets before this one, so the 21st since power on is the first
  // that can be acted on.
  const int before = sincePowerOn_++;
  if (sincePowerOn_ == track_.script_.stuckFromPacket) {
    const Clock::time_point end = At(track_.cycleStart_, packet.span.endUs);
    track_.pulses_.push_back({end, end + std::chrono::hours(1)});
  }
  if (reset) {
    serviceMode_ = true;
    last_.clear();
    if (track_.script_.noiseAfterResets) {
      const Clock::time_point end = At(track_.cycleStart_, packet.span.endUs);
      track_.pulses_.push_back({end + std::chrono::microseconds(500), end + std::chrono::microseconds(1500)});
    }
    return;
  }
  if (!direct || !serviceMode_ || before < kPowerUpPackets) {
    // A direct packet that comes too early keeps service mode but does not count as a repeat; any
    // other packet ends the mode.
    serviceMode_ = serviceMode_ && direct;
    last_.clear();
    return;
  }
  repeats_ = bytes == last_ ? repeats_ + 1 : 1;
  last_ = bytes;
  const int act = track_.script_.actOnRepeat;
  if (repeats_ == act || (track_.script_.ackEveryRepeat && repeats_ > act)) {
    Act(bytes, At(track_.cycleStart_, packet.span.endUs), repeats_ > act);
  }
}

void FakeTrack::Decoder::Act(const ByteString& bytes, Clock::time_point end, bool again) {
  if (!track_.script_.present) return;
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  const auto b2 = static_cast<std::uint8_t>(bytes[2]);
  const int cv = (((b0 & 0x03) << 8) | static_cast<std::uint8_t>(bytes[1])) + 1;
  int kept = track_.cvs_[static_cast<std::size_t>(cv)];
  // For the read-only CV this refers to the local copy, so a write is acknowledged and then lost
  // on return.
  int& value = cv == track_.script_.readOnlyCv ? kept : track_.cvs_[static_cast<std::size_t>(cv)];
  switch ((b0 >> 2) & 0x03) {
    case 1:  // verify byte
      if (value == b2) Ack(end);
      break;
    case 3:  // write byte
      value = b2;
      if (!again) ++writes;
      Ack(end, true);
      break;
    case 2: {  // bit manipulation 111KDBBB
      // Example: 0xFD is 111 1 1 101, write a 1 to bit 5, which turns 6 into 38. With the K bit
      // clear the same byte would only compare.
      if ((b2 & 0xE0) != 0xE0) break;
      const int bit = b2 & 0x07;
      const int d = (b2 >> 3) & 1;
      if ((b2 >> 4) & 1) {
        value = (value & ~(1 << bit)) | (d << bit);
        if (!again) ++writes;
        Ack(end, true);
      } else if (((value >> bit) & 1) == d) {
        Ack(end);
      }
      break;
    }
    default:
      break;
  }
}

void FakeTrack::Decoder::Ack(Clock::time_point end, bool write) {
  if (!track_.script_.acknowledges) return;
  // Missed answers are used up across power cycles, since PowerOn does not restore the count.
  if (track_.script_.missedAcks > 0) {
    --track_.script_.missedAcks;
    return;
  }
  const Clock::time_point begin = end + track_.script_.ackDelay;
  const auto length = write && track_.script_.writeAckLength.count() > 0 ? track_.script_.writeAckLength
                                                                          : track_.script_.ackLength;
  track_.pulses_.push_back({begin, begin + length});
}

}  // namespace dcc::programming::test
