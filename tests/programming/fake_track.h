// SPDX-License-Identifier: GPL-3.0-or-later
// A programming track for the tests: the line is read back by the line monitor, as a
// decoder on the track would read it (from the line's timing, not from the packets the
// operations meant to send), and a scripted decoder model answers on a simulated
// detector. Time is the line's own: it starts at a fixed point and moves by the frames
// sent (10 line bits each at 19200 baud), so nothing waits on the wall clock.
//
// The decoder model (as strict as a decoder may be):
//   - acts only on a valid packet: reset (00 00 00) enters service mode, any other
//     packet but a service-mode one leaves it;
//   - takes a direct-mode packet only in service mode, after at least 20 packets since
//     power on, and when it is the second identical one in a row (it acts once);
//   - verify byte / verify bit: acknowledges when the CV (bit) holds the value;
//     write byte / write bit: writes, and acknowledges (a read-only CV acknowledges the
//     write and keeps its value);
//   - an acknowledgement is a pulse `ackLength` long, `ackDelay` after the packet's end bit.
// The script makes it misbehave: no decoder, never acknowledging, a stuck detector,
// slow or long or short pulses, noise after every reset, the first acknowledgements
// missed, a failing port.
//
// Contract checks: a call the track's contract forbids (a Send while off, a Detector
// query before power on or closer than kFedReserve to the end of what was sent, where
// a port's line would run dry) is kept in contractFaults().
// One thread at a time; the counters marked so may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "monitor/line_monitor.h"
#include "programming/programming_track.h"

namespace dcc::programming::test {

struct DecoderScript {
  bool present = true;
  bool acknowledges = true;
  bool detectorStuck = false;
  std::chrono::microseconds ackDelay{1000};
  std::chrono::microseconds ackLength{6000};
  int missedAcks = 0;             // the first acknowledgements it would give, not given
  bool noiseAfterResets = false;  // a 1 ms pulse after each reset
  std::string powerOnError;       // PowerOn fails with this text
  int failSendAfter = -1;         // Send fails (with "write failed") after this many calls
  int readOnlyCv = 0;             // a CV whose writes are acknowledged but not kept
  int actOnRepeat = 2;            // acts on this identical packet in a row (1: the first)
  bool ackEveryRepeat = false;    // answers each identical packet from then on
  std::chrono::microseconds writeAckLength{0};  // 0: as ackLength; else a write's pulse
  int stuckFromPacket = 0;        // the detector high for good from this packet's end on
  bool paced = false;             // Send blocks for the line time it sent, as a port would
};

// The CVs a fresh model holds: address 3, version 42, manufacturer 13, CV 29 = 6.
std::array<int, 1025> DefaultCvs();

struct SeenPacket {
  ByteString bytes;  // error byte included
  int preamble = 0;
  bool valid = false;
  int powerCycle = 0;  // counting PowerOn calls from 1
};

class FakeTrack : public ProgrammingTrack {
 public:
  explicit FakeTrack(DecoderScript script = {});
  ~FakeTrack() override;

  TrackResult<Powered> PowerOn() override;
  void PowerOff() override;
  TrackResult<std::vector<Clock::time_point>> Send(const ByteString& line, int count) override;
  TrackResult<DetectorTrace> Detector(Clock::time_point from, Clock::time_point until) override;

  std::array<int, 1025>& cvs() { return cvs_; }  // [1..1024]
  const std::vector<SeenPacket>& packets() const { return sink_.packets; }
  const std::vector<std::string>& contractFaults() const { return faults_; }
  int bitErrors() const { return static_cast<int>(monitor_.stats().bitErrors); }
  bool powered() const { return powered_; }  // any thread
  int powerOns() const { return powerCycle_; }
  int decoderWrites() const { return sink_.writes; }
  // Line time from the first PowerOn to the end of what was sent last.
  std::chrono::nanoseconds lineTime() const { return lineEnd_ - firstPowerOn_; }
  Clock::time_point lineEnd() const { return lineEnd_; }

 private:
  struct Pulse {
    Clock::time_point begin;
    Clock::time_point end;
  };

  class Decoder : public MonitorSink {
   public:
    Decoder(FakeTrack& track) : track_(track) {}
    void OnPacket(const Packet& packet) override;
    void PowerOn();

    std::vector<SeenPacket> packets;
    int writes = 0;

   private:
    void Act(const ByteString& bytes, Clock::time_point end, bool again);
    void Ack(Clock::time_point end, bool write = false);

    FakeTrack& track_;
    int sincePowerOn_ = 0;
    bool serviceMode_ = false;
    ByteString last_;
    int repeats_ = 0;
  };

  DecoderScript script_;
  std::array<int, 1025> cvs_;
  Decoder sink_{*this};
  LineMonitor monitor_{sink_};
  std::vector<Pulse> pulses_;
  std::vector<std::string> faults_;
  std::atomic<bool> powered_ = false;
  int powerCycle_ = 0;
  int sends_ = 0;
  std::size_t framesThisCycle_ = 0;
  Clock::time_point cycleStart_;
  Clock::time_point firstPowerOn_;
  Clock::time_point lineEnd_;
};

}  // namespace dcc::programming::test
